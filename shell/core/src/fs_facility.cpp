/*
 * Serves the file-system operations a page may request. Each path operation checks its arguments,
 * resolves the path (absolute, or relative to a named base folder), admits it through a scope
 * derived from the page's permission decision, and only then hands the work to the blocking pool,
 * whose result or caught exception becomes the answer. Whole reads are capped in size, and text
 * answers must be UTF-8. Writes go through a temporary file and a rename unless appending. Large
 * text files are read through line readers: one call opens a reader and returns its numeric id,
 * later calls take batches of lines by that id, and a reader is dropped when it reaches the end or
 * fails.
 */
#include "shell/fs_facility.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <random>
#include <system_error>
#include <vector>

#include "shell/acl/decision.hpp"
#include "shell/acl/vocabulary.hpp"
#include "shell/base_directories.hpp"
#include "shell/pipeline.hpp"
#include "shell/utf8.hpp"

namespace shell {

namespace fsop = acl::vocab::fs;
namespace fs = std::filesystem;
using Answer = Result<nlohmann::ordered_json>;

// Shared by the open and next-lines operations through a shared_ptr, so work still queued on the
// pool keeps it alive.
struct FsFacility::LineReaders {
  struct Reader {
    // Serialises reads on one stream, so two batch requests for the same id never interleave
    // lines.
    std::mutex mutex;
    std::ifstream in;
    std::string name;
  };
  // Guards `next_id` and `open`, not the streams themselves.
  std::mutex mutex;
  // Ids start at 1 and are never reused within this map.
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, std::shared_ptr<Reader>> open;
};

namespace {

std::string invalid_args(std::string_view operation, std::string_view key, std::string_view expected) {
  return fmt::format("invalid args `{}` for command `{}`: expected {}", key, operation, expected);
}

std::string io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return fmt::format("Failed to {} {}: {}", what, path.string(), ec.message());
}

// An optional boolean argument; its type was checked before the work began.
std::optional<bool> flag(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  // A wrong type also gives nullopt here, so the caller's default applies; callers check types
  // before the work starts.
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// A whole regular file up to `limit` bytes.
Result<std::string> read_whole(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  // status() follows symlinks, so a link to a regular file can be read.
  const auto status = fs::status(path, ec);
  if (ec) return fail(io_error("read", path, ec));
  if (!fs::is_regular_file(status)) return fail(fmt::format("Failed to read {}: not a regular file", path.string()));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Failed to read {}: cannot open it", path.string()));
  std::string out;
  std::array<char, 64 * 1024> chunk{};
  // Reads in 64 KiB chunks, and the size test runs before each append, so at most the limit is
  // ever held. The message shows the limit in whole MiB: 1048576 prints as 1, and anything below 1
  // MiB prints as 0.
  while (in) {
    in.read(chunk.data(), chunk.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    if (out.size() + got > limit)
      return fail(fmt::format("{} is larger than {} MiB, the limit of one whole read; read it line by line",
                              path.string(), limit >> 20));
    out.append(chunk.data(), got);
  }
  // EOF and a short last chunk end the loop normally; only `bad()` marks a real read error.
  if (in.bad()) return fail(fmt::format("Failed to read {}: read error", path.string()));
  return out;
}

std::string utf8_or_replaced(const std::string& bytes) {
  // Valid text is returned unchanged.
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  // Once the name is invalid, every byte at or above 0x80 becomes a fixed three-byte replacement
  // sequence, including bytes of sequences that were themselves valid; ASCII bytes are kept.
  for (unsigned char c : bytes) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
  return out;
}

Answer op_exists(const fs::path& path, const nlohmann::json&) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling symlink still counts as existing.
  const auto status = fs::symlink_status(path, ec);
  // A missing entry, or a path running through a non-folder, answers false; only other lookup
  // errors reject.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return fail(io_error("look up", path, ec));
  // Answers false whenever `ec` is set, which here can only be one of the two errors accepted
  // above.
  return nlohmann::ordered_json(!ec && fs::exists(status));
}

Answer op_mkdir(const fs::path& path, const nlohmann::json& args) {
  std::error_code ec;
  // In recursive mode an existing folder is not an error; otherwise create_directory reports false
  // without setting `ec` when the folder is already there, which is turned into a refusal.
  if (flag(args, "recursive").value_or(false)) {
    fs::create_directories(path, ec);
  } else if (!fs::create_directory(path, ec) && !ec) {
    return fail(fmt::format("Failed to create the folder {}: it exists already", path.string()));
  }
  if (ec) return fail(io_error("create the folder", path, ec));
  return nlohmann::ordered_json(nullptr);
}

Answer op_read_dir(const fs::path& path, const nlohmann::json&) {
  std::error_code ec;
  fs::directory_iterator it(path, ec), end;
  if (ec) return fail(io_error("list", path, ec));
  auto entries = nlohmann::ordered_json::array();
  // Iteration errors are collected in `ec`, which ends the loop and rejects the whole listing.
  for (; it != end; it.increment(ec)) {
    // Per-entry type errors are ignored, so an entry whose type cannot be read shows false for
    // every flag.
    std::error_code type_ec;
    const auto link = it->is_symlink(type_ec);
    // A name that is not UTF-8 is still listed, with its non-ASCII bytes replaced.
    entries.push_back({{"name", utf8_or_replaced(it->path().filename().string())},
                       {"isDirectory", it->is_directory(type_ec)},
                       {"isFile", it->is_regular_file(type_ec)},
                       {"isSymlink", link}});
  }
  if (ec) return fail(io_error("list", path, ec));
  return entries;
}

Answer op_read_file(const fs::path& path, const nlohmann::json&) {
  // Uses the byte-read limit rather than the text limit. Each byte becomes one JSON number, so the
  // answer is much larger than the file.
  auto bytes = read_whole(path, kByteReadLimit);
  if (!bytes) return fail(bytes.error());
  auto out = nlohmann::ordered_json::array();
  out.get_ref<nlohmann::ordered_json::array_t&>().reserve(bytes->size());
  for (unsigned char c : *bytes) out.push_back(c);
  return out;
}

Answer op_read_text_file(const fs::path& path, const nlohmann::json&) {
  auto text = read_whole(path, kWholeReadLimit);
  if (!text) return fail(text.error());
  // Invalid text is refused, not replaced, unlike folder-entry names.
  if (!is_valid_utf8(*text)) return fail(fmt::format("{} is not UTF-8 text", path.string()));
  return nlohmann::ordered_json(std::move(*text));
}

// Writes `data` completely to a new file beside the target, then puts it in
// the target's place; the target keeps its mode, a new file gets 0600.
Answer op_write_text_file(const fs::path& path, const nlohmann::json& args) {
  auto data = args.find("data");
  // `data` must be a string; it is read in place without a copy.
  if (data == args.end() || !data->is_string())
    return fail(invalid_args(fsop::write_text_file, "data", "the text to write"));
  const auto& text = data->get_ref<const std::string&>();
  std::error_code ec;
  const auto status = fs::status(path, ec);
  const bool exists = !ec && fs::exists(status);
  // Writing through a folder, socket or other non-regular file is refused before anything is
  // opened.
  if (exists && !fs::is_regular_file(status))
    return fail(fmt::format("Failed to write {}: not a regular file", path.string()));
  // `create` defaults to true, so a missing file is made unless the page passes false.
  if (!exists && !flag(args, "create").value_or(true))
    return fail(fmt::format("Failed to write {}: it does not exist", path.string()));
  if (flag(args, "append").value_or(false)) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // An appended file that did not exist before gets owner-only permissions; the result of this
    // call is not checked.
    if (!exists) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
      return fail(fmt::format("Failed to write {}: write error (is the disk full?)", path.string()));
    return nlohmann::ordered_json(nullptr);
  }
  static std::atomic<unsigned> counter{0};
  // The name is hidden, sits in the same folder so the rename stays on one file system, and
  // combines a random number with a process-wide counter so concurrent writes to one target do not
  // collide.
  const auto temporary = path.parent_path() / fmt::format(".{}.{}-{}.partial", path.filename().string(),
                                                          std::random_device{}(), counter.fetch_add(1));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail(fmt::format("Failed to write {}: cannot create a file beside it", path.string()));
    // An existing target's mode is copied before any data is written.
    fs::permissions(temporary, exists ? status.permissions() : fs::perms::owner_read | fs::perms::owner_write, ec);
    constexpr std::size_t chunk = 1u << 20;
    // Writes in 1 MiB pieces and stops at the first failed write.
    for (std::size_t at = 0; at < text.size() && out; at += chunk)
      out.write(text.data() + at, static_cast<std::streamsize>(std::min(chunk, text.size() - at)));
    out.flush();
    out.close();
    // Closing first makes a late flush failure show up here, and the partial file is removed so
    // nothing is left beside the target.
    if (out.fail()) {
      fs::remove(temporary, ec);
      return fail(fmt::format("Failed to write {}: write error (is the disk full?)", path.string()));
    }
  }
  // The rename replaces the target in one step, so readers see either the old content or the new
  // content, never half of it.
  fs::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return fail(io_error("write", path, ec));
  }
  return nlohmann::ordered_json(nullptr);
}

// Runs `work` on the blocking pool and answers with its result; nothing it
// throws leaves the thread.
void answer_off_thread(CommandRequest& request, std::function<Answer()> work) {
  // `work` is moved and the resolver copied into the task; the calling thread returns at once.
  request.app.runtime().spawn_blocking([work = std::move(work), resolver = request.resolver]() mutable {
    try {
      auto answer = work();
      if (answer) {
        resolver.resolve(std::move(*answer));
      } else {
        resolver.reject(answer.error());
      }
    } catch (const std::exception& e) {
      // Any std::exception becomes a rejection with its message.
      resolver.reject(fmt::format("File-system operation failed: {}", e.what()));
    }
  });
}

// The requested path: absolute, or below the named base folder.
Result<fs::path> requested_path(const CommandRequest& request, const OperationArgs& args) {
  const auto* path = args.find("path");
  // `path` must be a non-empty string; any other form gives the same refusal.
  if (path == nullptr || !path->is_string() || path->get_ref<const std::string&>().empty())
    return fail(args.invalid("path", "a path text"));
  fs::path requested(path->get<std::string>());
  if (!args.has("baseDir")) return requested;
  auto base = args.string("baseDir");
  // A `baseDir` that is present but not a string is refused with this text.
  if (!base) return fail(args.invalid("baseDir", "a base-folder name such as \"$APPDATA\""));
  auto folder = base_directory(request.app.path(), *base);
  if (!folder) return fail(folder.error());
  // The base name is resolved before this check, so an unknown base name is reported ahead of an
  // absolute path.
  if (requested.is_absolute()) return fail(args.invalid("path", "a relative path with `baseDir`"));
  return *folder / requested;
}

// The admitted path of the request, or the refusal text.
Result<fs::path> admitted_path(const CommandRequest& request, const OperationArgs& args) {
  auto requested = requested_path(request, args);
  if (!requested) return fail(requested.error());
  // The scope comes from this request's own permission decision, so the admitted path depends on
  // the calling page and command.
  return request_fs_scope(request).admit(*requested);
}

// An operation on one admitted path, run on the blocking pool.
// `flags` are the operation's optional boolean arguments, checked before the path.
OperationBody on_path(Answer (*body)(const fs::path&, const nlohmann::json&),
                      std::initializer_list<std::string_view> flags = {}) {
  return [body, flags = std::vector<std::string_view>(flags)](CommandRequest& request) {
    OperationArgs args(request);
    // The flags' types are checked on the calling thread, so `flag()` in the body sees only
    // booleans or absence.
    for (auto key : flags)
      if (auto given = args.boolean_or(key, false); !given) return request.resolver.reject(given.error());
    auto path = admitted_path(request, args);
    if (!path) return request.resolver.reject(path.error());
    // The path and the argument object are captured by value, so the work does not depend on the
    // request after this body returns.
    answer_off_thread(request, [body, path = std::move(*path), copy = args.json()] { return body(path, copy); });
  };
}

}  // namespace

FsScope request_fs_scope(const CommandRequest& request) {
  const auto& table = request.app.context().permissions;
  const auto url = request.window.url();
  // Local pages map to the local ACL origin; every other page uses its URL as a remote origin.
  const auto origin = classify_origin(url);
  const auto acl_origin =
      origin.kind == PageOrigin::Kind::local ? acl::Origin::local() : acl::Origin::remote(origin.url);
  const auto& label = request.window.label();
  // The window label is passed both as the window label and as the webview label.
  const auto decision = acl::decide(table, acl_origin, label, label, request.command);
  // A refused command gets a default-constructed scope.
  if (decision.verdict != acl::Verdict::admitted) return {};
  std::vector<nlohmann::json> allowed, denied;
  // The command-specific lists come first, then the global ones; allowed and denied entries of
  // both are merged.
  for (const auto* lists : {decision.command_scope, decision.global_scope}) {
    if (lists == nullptr) continue;
    allowed.insert(allowed.end(), lists->allowed.begin(), lists->allowed.end());
    denied.insert(denied.end(), lists->denied.begin(), lists->denied.end());
  }
  return FsScope::from_values(allowed, denied, request.app.path());
}

// Every table built by operations() shares this one reader map.
FsFacility::FsFacility() : readers_(std::make_shared<LineReaders>()) {}
FsFacility::~FsFacility() = default;

std::string_view FsFacility::name() const { return acl::vocab::facility::fs; }

OperationTable FsFacility::operations() {
  OperationTable table;
  table.add(fsop::exists, on_path(op_exists));
  table.add(fsop::mkdir, on_path(op_mkdir, {"recursive"}));
  table.add(fsop::read_dir, on_path(op_read_dir));
  table.add(fsop::read_file, on_path(op_read_file));
  table.add(fsop::read_text_file, on_path(op_read_text_file));
  table.add(fsop::write_text_file, on_path(op_write_text_file, {"append", "create"}));

  table.add(fsop::read_text_file_lines, [readers = readers_](CommandRequest& request) {
    OperationArgs args(request);
    auto admitted = admitted_path(request, args);
    if (!admitted) return request.resolver.reject(admitted.error());
    answer_off_thread(request, [readers, path = std::move(*admitted)]() -> Answer {
      std::error_code ec;
      // The type check and the open happen off the calling thread; the map lock is taken only
      // afterwards, for the cap check and the insert.
      if (!fs::is_regular_file(path, ec))
        return fail(fmt::format("Failed to read {}: not a regular file", path.string()));
      auto reader = std::make_shared<LineReaders::Reader>();
      reader->in.open(path, std::ios::binary);
      if (!reader->in) return fail(fmt::format("Failed to read {}: cannot open it", path.string()));
      reader->name = path.string();
      std::lock_guard lock(readers->mutex);
      // When the cap is reached, the stream just opened is released as `reader` goes out of scope.
      if (readers->open.size() >= kOpenLineReaders)
        return fail(
            fmt::format("Too many open line readers ({}); read the others to their end first", kOpenLineReaders));
      const auto id = readers->next_id++;
      readers->open.emplace(id, std::move(reader));
      return nlohmann::ordered_json(id);
    });
  });

  table.add(fsop::read_text_file_lines_next, [readers = readers_](CommandRequest& request) {
    OperationArgs args(request);
    const auto* rid = args.find("rid");
    // `rid` must be a non-negative JSON integer.
    if (rid == nullptr || !rid->is_number_unsigned())
      return request.resolver.reject(args.invalid("rid", "the id of an open line reader"));
    // Batches default to 100 lines; an explicit count must be from 1 to 10000.
    std::size_t count = 100;
    if (const auto* c = args.find("count")) {
      if (!c->is_number_unsigned() || c->get<std::uint64_t>() == 0 || c->get<std::uint64_t>() > 10000)
        return request.resolver.reject(args.invalid("count", "a number of lines from 1 to 10000"));
      count = c->get<std::size_t>();
    }
    const auto id = rid->get<std::uint64_t>();
    answer_off_thread(request, [readers, id, count]() -> Answer {
      std::shared_ptr<LineReaders::Reader> reader;
      {
        std::lock_guard lock(readers->mutex);
        // An id above UINT32_MAX is refused by the next test even when its truncated value matches
        // an open reader.
        auto it = readers->open.find(static_cast<std::uint32_t>(id));
        if (id > UINT32_MAX || it == readers->open.end())
          return fail(fmt::format("No open line reader with id {}", id));
        // The map lock is released here, so a slow read on one reader does not block the others;
        // the shared_ptr keeps the reader alive even if it is erased meanwhile.
        reader = it->second;
      }
      // Erases the id under the map lock; it is called on each failure and at the end of the file.
      auto close = [&] {
        std::lock_guard lock(readers->mutex);
        readers->open.erase(static_cast<std::uint32_t>(id));
      };
      std::lock_guard lock(reader->mutex);
      auto lines = nlohmann::ordered_json::array();
      std::size_t bytes = 0;
      bool done = false;
      std::string line;
      // A batch stops after `count` lines or once the lines taken reach kLineLimit bytes. Each
      // line is at most kLineLimit bytes, so a batch stays below twice that.
      while (lines.size() < count && bytes < kLineLimit) {
        line.clear();
        char c = 0;
        bool ended = false;
        while (reader->in.get(c)) {
          if (c == '\n') {
            ended = true;
            break;
          }
          // Only the byte after kLineLimit fails, so a line of exactly kLineLimit bytes is kept.
          if (line.size() == kLineLimit) {
            close();
            return fail(fmt::format("{} has a line longer than {} KiB", reader->name, kLineLimit >> 10));
          }
          line.push_back(c);
        }
        if (reader->in.bad()) {
          close();
          return fail(fmt::format("Failed to read {}: read error", reader->name));
        }
        // Reaching the end with nothing read ends the batch. For "a\n" the batch is ["a"] and done
        // is set on the next pass; for "a\nb" it is ["a", "b"].
        if (!ended && line.empty()) {
          done = true;
          break;
        }
        // A CRLF ending is trimmed to match LF. An empty line in the middle of the file is kept as
        // "".
        if (line.ends_with('\r')) line.pop_back();
        if (!is_valid_utf8(line)) {
          close();
          return fail(fmt::format("{} is not UTF-8 text", reader->name));
        }
        bytes += line.size();
        lines.push_back(line);
        // A last line without a newline is delivered, then the reader finishes.
        if (!ended) {
          done = true;
          break;
        }
      }
      // Once `done` is true the id no longer exists, so a later call with it is refused.
      if (done) close();
      return nlohmann::ordered_json{{"lines", std::move(lines)}, {"done", done}};
    });
  });
  return table;
}

}  // namespace shell
