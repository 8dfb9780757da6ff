// The core facilities' table of page calls, answered by the headless back end.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/facility_cases.hpp"
#include "shell/pipeline.hpp"
#include "test_app.hpp"

namespace {

using shell::AppHandle;
using shell::Status;

constexpr std::string_view kPage = "http://127.0.0.1:50872/login";

TEST(CoreFacilities, HeadlessAnswersTheTable) {
  const auto cases = facility_cases::cases();
  // Admitted: every key of the table except the ones it expects refused.
  std::set<std::string, std::less<>> admitted;
  for (const auto& c : cases)
    if (!c.error.ends_with("not allowed by ACL")) admitted.insert(c.command);

  shell_test::TestApp t;
  t.builder.access_check([&](const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                             std::string_view command) -> Status {
    if (admitted.contains(command)) return {};
    return shell::fail("no grant");
  });
  int close_requests = 0;
  t.builder.on_window_event([&](const shell::Window&, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    ++close_requests;
    event.prevent_close();  // the window stays for the rest of the table
  });
  std::vector<std::pair<bool, nlohmann::json>> answers;
  nlohmann::json saved = nlohmann::json::object();
  auto code = t.run([&](AppHandle& app) -> Status {
    std::thread([&, app] {
      for (const auto& c : cases) {
        auto answer =
            t.backend
                ->invoke_from("main", std::string(kPage), c.command, facility_cases::substitute_args(c.args, saved))
                .get();
        const bool ok = answer.has_value();
        nlohmann::json value = ok ? nlohmann::json::parse(answer->dump()) : nlohmann::json(answer.error());
        if (ok && !c.save.empty()) saved[c.save] = facility_cases::saved_value(value);
        answers.emplace_back(ok, std::move(value));
      }
      app.exit(0);
    }).detach();
    return {};
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    facility_cases::expect_answer(cases[i], answers[i].first, answers[i].second, saved, /*headless=*/true);

  EXPECT_EQ(close_requests, 1) << "window:close runs the close-request path";
  const auto window = t.backend->window("main")->state();
  EXPECT_EQ(window.title, "Facility table");
  EXPECT_TRUE(window.visible);
  ASSERT_TRUE(window.menu_bar.has_value()) << "the default menu became the window's menu bar";
  EXPECT_EQ(window.menu_bar->size(), 2u);
  // The page's tray icon is gone again; it never was the program's own.
  for (const auto& tray : t.backend->trays()) EXPECT_FALSE(tray->visible);
}

// Runs `calls` from a page in window "main" on a thread of its own, with
// every command admitted.
shell::Result<int> run_calls(shell_test::TestApp& t, std::function<void()> calls) {
  t.builder.access_check([](const shell::AppContext&, const shell::PageOrigin&, std::string_view, std::string_view,
                            std::string_view) -> Status { return {}; });
  return t.run([calls = std::move(calls)](AppHandle& app) -> Status {
    std::thread([calls, app] {
      calls();
      app.exit(0);
    }).detach();
    return {};
  });
}

nlohmann::json call(shell_test::TestApp& t, const std::string& command, nlohmann::json args) {
  auto answer = t.backend->invoke_from("main", std::string(kPage), command, std::move(args)).get();
  return answer ? nlohmann::json::parse(answer->dump()) : nlohmann::json(answer.error());
}

// One image as the icon of many menu items: every entry the back end gets
// shares the image's pixels instead of a copy of its own.
TEST(CoreFacilities, AnIconSharedByManyMenuItemsIsHeldOnce) {
  constexpr int kItems = 64;
  shell_test::TestApp t;
  auto code = run_calls(t, [&] {
    const auto image =
        call(t, "image:from-rgba", {{"rgba", std::vector<int>(64 * 64 * 4, 200)}, {"width", 64}, {"height", 64}});
    std::vector<nlohmann::json> items;
    for (int i = 0; i < kItems; ++i)
      items.push_back(
          call(t, "menu:create",
               {{"kind", "Icon"}, {"id", "i" + std::to_string(i)}, {"text", "Item"}, {"icon", image}})["rid"]);
    const auto menu = call(t, "menu:create", {{"kind", "Menu"}, {"items", items}})["rid"];
    call(t, "menu:popup", {{"rid", menu}});
    call(t, "menu:popup", {{"rid", menu}});
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  const auto popups = t.backend->window("main")->state().popups;
  ASSERT_EQ(popups.size(), 2u);
  const auto* pixels = popups[0].at(0).icon_rgba.get();
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->size(), 64u * 64 * 4);
  for (const auto& popup : popups) {
    ASSERT_EQ(popup.size(), std::size_t{kItems});
    for (const auto& entry : popup) EXPECT_EQ(entry.icon_rgba.get(), pixels) << entry.id << " holds a copy";
  }
}

// A width x height PNG of one grey.
std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4, value);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::vector<std::uint8_t> encoded(size);
  png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels.data(), 0, nullptr);
  encoded.resize(size);
  return encoded;
}

// Reads of large images at once are bounded: those beyond the bound are
// refused with a clear text, the others answer the pixels.
TEST(CoreFacilities, ConcurrentImageReadsAreBounded) {
  constexpr int kImages = 3;  // 6 MiB each: two fit the 16 MiB bound at once
  shell_test::TestApp t;
  std::vector<shell::InvokeResolver::Answer> answers;
  auto code = run_calls(t, [&] {
    std::vector<nlohmann::json> rids;
    for (int i = 0; i < kImages; ++i)
      rids.push_back(nlohmann::json::parse(
          t.backend->invoke_from("main", std::string(kPage), "image:from-bytes", grey_png(1536, 1024, i))
              .get()
              ->dump()));
    std::vector<std::future<shell::InvokeResolver::Answer>> reads;
    for (const auto& rid : rids)
      reads.push_back(t.backend->invoke_from("main", std::string(kPage), "image:rgba", nlohmann::json{{"rid", rid}}));
    for (auto& read : reads) answers.push_back(read.get());
    // Once they have answered, a read goes through again. A share ends in
    // the main loop just after its answer went out, which this test's
    // back end hands over at once: the next read may come between the two.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    shell::InvokeResolver::Answer again;
    do {
      again = t.backend->invoke_from("main", std::string(kPage), "image:rgba", nlohmann::json{{"rid", rids[2]}}).get();
    } while (!again && again.error().starts_with("Too many image reads") &&
             std::chrono::steady_clock::now() < deadline);
    answers.push_back(std::move(again));
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  ASSERT_EQ(answers.size(), std::size_t{kImages + 1});
  for (int i : {0, 1, 3}) {
    ASSERT_TRUE(answers[i].has_value()) << i << ": " << answers[i].error();
    EXPECT_EQ(answers[i]->size(), 1536u * 1024 * 4) << i;
  }
  ASSERT_FALSE(answers[2].has_value());
  EXPECT_TRUE(answers[2].error().starts_with("Too many image reads at once: at most 16777216 bytes of pixels"))
      << answers[2].error();
}

// Decodes at once hold their pixels at once: 200 of a small PNG that
// decodes to 2048 x 2048 once took a gigabyte for a moment, before most were
// refused for the page's own bound. Decodes running together now hold at
// most 64 MiB of pixels; one more is refused before it takes its memory.
TEST(CoreFacilities, ConcurrentImageDecodesAreBoundedByTheirPixels) {
  constexpr int kDecodes = 64;
  const auto png = grey_png(2048, 2048, 7);
  shell_test::TestApp t;
  std::vector<shell::InvokeResolver::Answer> answers;
  auto code = run_calls(t, [&] {
    std::vector<std::future<shell::InvokeResolver::Answer>> decodes;
    for (int i = 0; i < kDecodes; ++i)
      decodes.push_back(t.backend->invoke_from("main", std::string(kPage), "image:from-bytes", png));
    for (auto& decode : decodes) answers.push_back(decode.get());
  });
  ASSERT_TRUE(code.has_value()) << code.error();
  int decoded = 0, refused_decoding = 0;
  for (const auto& answer : answers) {
    if (answer) {
      ++decoded;
    } else if (answer.error().starts_with("Too many images decoding at once: at most 67108864 bytes of pixels")) {
      ++refused_decoding;
    } else {
      EXPECT_TRUE(answer.error().starts_with("The resources of this page would take more than 67108864 bytes"))
          << answer.error();
    }
  }
  EXPECT_GE(decoded, 1);
  EXPECT_GE(refused_decoding, 1) << "no decode was refused for the pixels decoding at once";
}

}  // namespace
