#pragma once
// Ownership of libarchive readers and their error texts.
#include <archive.h>

#include <memory>
#include <string>

namespace kelnir::sidecar {

struct ReadArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;

inline std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

}  // namespace kelnir::sidecar
