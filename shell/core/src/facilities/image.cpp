// Facility "image": images a page makes and reads back, held as resources of
// the page (see page_resources.hpp). PNG is the one encoded format read.
#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <system_error>

#include "app_core.hpp"
#include "core_facilities.hpp"
#include "byte_budget.hpp"
#include "image.hpp"
#include "page_path.hpp"
#include "shell/acl/vocabulary.hpp"

namespace shell::detail {
namespace {

namespace op = acl::vocab::image;

void hold(CommandRequest& request, Result<Image> image) {
  if (!image) return request.resolver.reject(image.error());
  const auto bytes = image->rgba.size();
  auto rid = request.app.core()->resources.add(request.window.label(), kImageKind,
                                               std::make_shared<Image>(std::move(*image)), bytes);
  if (!rid) return request.resolver.reject(rid.error());
  request.resolver.resolve(*rid);
}

// Pixel bytes of image:rgba answers on their way to the page. An answer
// grows to many times its pixels (a JSON number per byte, then the page's
// copy), so only so many are on their way at once.
ByteBudget& pixels_on_their_way() {
  static ByteBudget budget(kMaxImageReadBytes);
  return budget;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail(fmt::format("Image file {} not found", path.string()));
  if (!std::filesystem::is_regular_file(status)) return fail(fmt::format("{} is not a file", path.string()));
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(fmt::format("Failed to read {}: {}", path.string(), ec.message()));
  if (size > kMaxEncodedImageBytes)
    return fail(fmt::format("Encoded image too large: {} bytes, at most {} are allowed", size, kMaxEncodedImageBytes));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return fail(fmt::format("Failed to read {}", path.string()));
  return bytes;
}

}  // namespace

Result<std::shared_ptr<Image>> page_image(const CommandRequest& request, PageResources::Rid rid) {
  return request.app.core()->resources.get_as<Image>(request.window.label(), rid, kImageKind);
}

Result<PageResources::Rid> rid_arg(const OperationArgs& args, std::string_view key) {
  auto rid = args.integer(key, 1, 0xFFFFFFFF);
  if (!rid) return fail(rid.error());
  return static_cast<PageResources::Rid>(*rid);
}

OperationTable image_operations() {
  OperationTable table;
  // Up to 16 MiB of numbers to read and free: off the main thread.
  table.add(
      op::from_rgba, off_main_thread([](CommandRequest& request) {
        OperationArgs args(request);
        auto width = args.integer("width", 1, 1 << 20);
        if (!width) return request.resolver.reject(width.error());
        auto height = args.integer("height", 1, 1 << 20);
        if (!height) return request.resolver.reject(height.error());
        if (auto fits = check_image_size(*width, *height); !fits) return request.resolver.reject(fits.error());
        const auto expected = static_cast<std::size_t>(*width * *height * 4);
        auto rgba = args.bytes("rgba", expected);
        if (!rgba) return request.resolver.reject(rgba.error());
        if (rgba->size() != expected)
          return request.resolver.reject(args.invalid("rgba", fmt::format("width x height x 4 = {} bytes", expected)));
        hold(request, Image{static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height), std::move(*rgba)});
      }));
  // Reading the bytes and decoding them grow with the input: off the main
  // thread, like a file.
  table.add(op::from_bytes, off_main_thread([](CommandRequest& request) {
              if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&request.body))
                return hold(request, decode_png(*raw));
              OperationArgs args(request);
              auto bytes = args.bytes("bytes", kMaxEncodedImageBytes);
              if (!bytes) return request.resolver.reject(bytes.error());
              hold(request, decode_png(*bytes));
            }));
  table.add(op::from_path, [](CommandRequest& request) {
    OperationArgs args(request);
    auto path = args.non_empty_string("path");
    if (!path) return request.resolver.reject(path.error());
    auto admitted = admit_page_path(request, *path);
    if (!admitted) return request.resolver.reject(admitted.error());
    // Reading and decoding may take a while: off the main thread.
    request.app.runtime().spawn_blocking([request, file = *admitted]() mutable {
      auto bytes = read_image_file(file);
      if (!bytes) return request.resolver.reject(bytes.error());
      hold(request, decode_png(*bytes));
    });
  });
  table.add(op::rgba, [](CommandRequest& request) {
    OperationArgs args(request);
    auto rid = rid_arg(args, "rid");
    if (!rid) return request.resolver.reject(rid.error());
    auto image = page_image(request, *rid);
    if (!image) return request.resolver.reject(image.error());
    auto share = pixels_on_their_way().enter((*image)->rgba.size());
    if (!share)
      return request.resolver.reject(fmt::format(
          "Too many image reads at once: at most {} bytes of pixels are answered at a time; read again once the "
          "earlier reads have answered",
          kMaxImageReadBytes));
    // Writing the answer grows with the pixels: off the main thread. The
    // share ends once the answer has gone to the page, in the main loop's order.
    request.app.runtime().spawn_blocking(
        [pixels = *image, resolver = request.resolver, app = request.app, on_its_way = std::move(share)]() mutable {
          resolver.resolve(pixels->rgba);
          app.backend().post([released = std::move(on_its_way)] {});
        });
  });
  table.add(op::size, [](CommandRequest& request) {
    OperationArgs args(request);
    auto rid = rid_arg(args, "rid");
    if (!rid) return request.resolver.reject(rid.error());
    auto image = page_image(request, *rid);
    if (!image) return request.resolver.reject(image.error());
    request.resolver.resolve({{"width", (*image)->width}, {"height", (*image)->height}});
  });
  return table;
}

}  // namespace shell::detail
