// Heavy page calls in the real window, printed as two tables.
//
// 1. Main-thread hold: the longest the GTK main loop went without running
//    (a 1 ms heartbeat on it) while the worst case of each heavy call ran,
//    then one trivial call. Contenders are interleaved: every round runs each
//    once, in an order rotated per round. Each round's figure is divided by
//    the same round's trivial call (the floor); the table gives the median and
//    the spread (min..max) of these ratios over all rounds, none dropped, and
//    the median hold in ms. The target: no call holds the main thread for
//    more than about 50 ms.
// 2. Memory of the UI process tree (this process and its web processes,
//    resident set): one 2048 x 2048 image as the icon of 64 menu items set as
//    the window's menu (and the time of a later menu call), and four
//    concurrent reads of that image's pixels (peak).
//
// Usage: heavy_calls_bench [rounds=3] [only]
// (`only`: the heavy calls whose name holds this text, beside the floor.)
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <set>
#include <thread>

#include "common/png_bomb.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "shell/gtk/plugins.hpp"
#include "support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longest gap between runs of a 1 ms timeout on the main loop.
class Heartbeat {
 public:
  Heartbeat() : source_(g_timeout_add_full(G_PRIORITY_HIGH, 1, &Heartbeat::beat, this, nullptr)) {}
  ~Heartbeat() { g_source_remove(source_); }
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;
  void reset() {
    last_ = Clock::now();
    longest_ = 0;
  }
  double longest_ms() {
    beat(this);  // a gap still open counts too
    return longest_;
  }

 private:
  static gboolean beat(gpointer data) {
    auto* self = static_cast<Heartbeat*>(data);
    const auto now = Clock::now();
    self->longest_ = std::max(self->longest_, std::chrono::duration<double, std::milli>(now - self->last_).count());
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint source_;
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
};

// Runs `body` (an async function body) in the page; its JSON answer, or
// "error: ..." after `timeout`.
std::string run_script(WebKitWebView* view, const std::string& body, std::chrono::seconds timeout = 600s) {
  return test_support::eval_js(view, "return await (async function () {" + body + "})();", timeout);
}

// Resident bytes of this process and all its descendants.
std::uint64_t tree_rss() {
  std::map<int, int> parent;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
  }
  std::set<int> tree{static_cast<int>(::getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (tree.contains(ppid) && tree.insert(pid).second) grew = true;
  }
  std::uint64_t total = 0;
  for (int pid : tree) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) total += std::stoull(line.substr(6)) * 1024;
  }
  return total;
}

// Samples tree_rss() every 5 ms on a thread of its own; peak() is the most seen.
class PeakSampler {
 public:
  PeakSampler()
      : thread_([this] {
          while (!stop_) {
            peak_ = std::max<std::uint64_t>(peak_, tree_rss());
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~PeakSampler() {
    stop_ = true;
    thread_.join();
  }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  std::uint64_t peak() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread thread_;
};

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Contender {
  std::string name;
  std::string call;  // script that starts the heavy call as the promise `heavy`
};

// Closes every message box with OK (a box the dialog contenders open).
gboolean close_boxes(gpointer) {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
  g_list_free(all);
  return G_SOURCE_CONTINUE;
}

void run(int rounds, const std::string& only) {
  WebKitWebView* view = shell::gtk::native_web_view("main");
  test_support::wait_until([&] { return run_script(view, "return typeof window.__KELNIR__;") == "\"object\""; });
  const auto bomb = png_bomb::make(1, 1, 4096);
  gchar* bomb_base64 = g_base64_encode(bomb.data(), bomb.size());
  auto setup = [view](const char* what, const std::string& script) {
    const auto started = Clock::now();
    const auto answer = run_script(view, script);
    fmt::print(stderr, "set-up, {}: {} ({:.1f} s)\n", what, answer.substr(0, 80),
               std::chrono::duration<double>(Clock::now() - started).count());
  };
  setup("bomb", std::string("window.k = window.__KELNIR__; window.bomb = Uint8Array.from(atob('") + bomb_base64 +
                    "'), function (c) { return c.charCodeAt(0); }); return bomb.length;");
  // Each part travels as "ab", (5 bytes): 0.8, 1.5 and 3.1 MB messages.
  setup("parts",
        "window.parts = {}; [160000, 300000, 620000].forEach(function (n) {"
        " parts[n] = new Array(n).fill('ab'); }); return Object.keys(parts);");
  // Pixels travel as an array of numbers, as the page API sends byte arrays.
  setup("image",
        "window.big = await k.invoke('image:from-rgba', { rgba: new Array(2048 * 2048 * 4).fill(7),"
        " width: 2048, height: 2048 }); return big;");
  g_free(bomb_base64);
  {
    // A PNG of the largest image a page may hold, one colour: small to send.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2048, 2048);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* png = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    gchar* png_base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), size);
    setup("png2048", std::string("window.png2048 = Uint8Array.from(atob('") + png_base64 +
                         "'), function (c) { return c.charCodeAt(0); }); return png2048.length;");
    g_free(png_base64);
    g_free(png);
  }
  const guint closer = g_timeout_add(20, close_boxes, nullptr);

  std::vector<Contender> contenders = {
      {"trivial call (path:is-absolute), the floor", "var heavy = k.invoke('path:is-absolute', { path: '/' });"},
      {"path:join, 160,000 parts (0.8 MB)", "var heavy = k.invoke('path:join', { paths: parts[160000] });"},
      {"path:join, 300,000 parts (1.5 MB)", "var heavy = k.invoke('path:join', { paths: parts[300000] });"},
      {"path:join, 620,000 parts (3.1 MB)", "var heavy = k.invoke('path:join', { paths: parts[620000] });"},
      {"path:resolve, 160,000 parts (0.8 MB)",
       "var heavy = k.invoke('path:resolve', { paths: ['/'].concat(parts[160000]) });"},
      {"path:resolve, 300,000 parts (1.5 MB)",
       "var heavy = k.invoke('path:resolve', { paths: ['/'].concat(parts[300000]) });"},
      {"path:resolve, 620,000 parts (3.1 MB)",
       "var heavy = k.invoke('path:resolve', { paths: ['/'].concat(parts[620000]) });"},
      {"image:from-bytes, 4 MiB PNG inflating to 4 GiB",
       "var heavy = k.invoke('image:from-bytes', { bytes: Array.from(bomb) });"},
      {"dialog:message, 16 KiB text (the cap)",
       "var heavy = k.invoke('dialog:message', { title: 'Notes', message: 'word '.repeat(3276) });"},
      {"dialog:message, 300 KB text",
       "var heavy = k.invoke('dialog:message', { title: 'Notes', message: 'word '.repeat(60000) });"},
      {"dialog:message, 1 MB text",
       "var heavy = k.invoke('dialog:message', { title: 'Notes', message: 'word '.repeat(200000) });"},
      {"image:rgba, 2048 x 2048", "var heavy = k.invoke('image:rgba', { rid: big });"},
      // The page texts that reach the window system, at and over their bounds.
      {"window:set-title, 1 KiB (the cap)", "var heavy = k.invoke('window:set-title', { title: 'T'.repeat(1024) });"},
      {"window:set-title, 16 MiB (refused)",
       "var heavy = k.invoke('window:set-title', { title: 'T'.repeat(16 << 20) });"},
      {"tray:create, 4 KiB tooltip (the cap)",
       "var heavy = k.invoke('tray:create', { tooltip: 'tip '.repeat(1024) })"
       ".then(function (t) { return k.invoke('tray:remove-by-id', { id: t.id }); });"},
      {"dialog:message, 1 KiB title without blanks",
       "var heavy = k.invoke('dialog:message', { title: 'W'.repeat(1024), message: 'Saved.' });"},
      {"dialog:message, 16 KiB text without blanks",
       "var heavy = k.invoke('dialog:message', { title: 'Notes', message: 'W'.repeat(16384) });"},
      {"dialog:message, 8,191 combining marks",
       "var heavy = k.invoke('dialog:message', { title: 'Notes', message: 'a' + '\\u0301'.repeat(8191) });"},
      {"dialog:open, 10,000 filters (refused)",
       "var heavy = k.invoke('dialog:open', { filters: Array.from({ length: 10000 }, function (_, i) {"
       " return { name: 'F' + i, extensions: ['e' + i] }; }) });"},
      {"event:emit, 3 x 40 MiB",
       "var heavy = Promise.all([1, 2, 3].map(function () {"
       " return k.invoke('event:emit', { event: 'bench', payload: 'p'.repeat(40 << 20) }); }));"},
      {"image:from-bytes, 64 x a 2048 x 2048 PNG at once",
       "var heavy = Promise.all(Array.from({ length: 64 }, function () {"
       " return k.invoke('image:from-bytes', { bytes: Array.from(png2048) }).then(function (rid) {"
       " return k.invoke('resources:close', { rid: rid }); }, function () {}); }));"},
      // Icons, menus and listeners a page can make in numbers.
      {"tray:create with a 2048 x 2048 icon",
       "var heavy = k.invoke('tray:create', { icon: big })"
       ".then(function (t) { return k.invoke('tray:remove-by-id', { id: t.id }); });"},
      {"menu:create, 64 items sharing a 2048 x 2048 icon, as the window menu",
       "var heavy = Promise.all(Array.from({ length: 64 }, function (_, i) {"
       " return k.invoke('menu:create', { kind: 'Icon', id: 'h' + i, text: 'Item ' + i, icon: big }); }))"
       ".then(function (items) { return k.invoke('menu:create', { kind: 'Menu', items: items.map(function (m) {"
       " return m.rid; }) }); }).then(function (m) { return k.invoke('menu:set-as-window-menu', { rid: m.rid }); });"},
      {"app:register-listener, 100,000 at once",
       "var heavy = Promise.all(Array.from({ length: 100000 }, function (_, i) {"
       " return k.invoke('app:register-listener', { event: 'bench-' + (i % 100) }); }));"},
  };
  if (!only.empty()) {
    // The floor stays first.
    std::vector<Contender> chosen = {contenders.front()};
    for (std::size_t i = 1; i < contenders.size(); ++i)
      if (contenders[i].name.find(only) != std::string::npos) chosen.push_back(contenders[i]);
    contenders = std::move(chosen);
  }
  Heartbeat heartbeat;
  std::vector<std::vector<double>> hold(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t step = 0; step < contenders.size(); ++step) {
      const auto i = (step + static_cast<std::size_t>(round)) % contenders.size();
      heartbeat.reset();
      const auto answer = run_script(view, contenders[i].call +
                                               "var ok = await heavy.then(function () { return 'answered'; },"
                                               " function (e) { return 'refused: ' + String(e).slice(0, 80); });"
                                               "await k.invoke('path:is-absolute', { path: '/' });"
                                               "return ok;");
      hold[i].push_back(heartbeat.longest_ms());
      if (round == 0) fmt::print(stderr, "{}: {}\n", contenders[i].name, answer);
    }
  }
  g_source_remove(closer);

  fmt::print("Main-thread hold, {} interleaved rounds (ratio = hold / the same round's trivial call)\n", rounds);
  fmt::print("{:<50} {:>12} {:>12} {:>22}\n", "call", "median ms", "median ratio", "ratio spread (min..max)");
  for (std::size_t i = 0; i < contenders.size(); ++i) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(hold[i][r] / std::max(hold[0][r], 0.001));
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    fmt::print("{:<50} {:>12.1f} {:>12.1f} {:>10.1f} .. {:<9.1f}\n", contenders[i].name, median(hold[i]),
               median(ratios), *lo, *hi);
  }
  fmt::print("floor: the trivial call's hold, median {:.1f} ms; target: every call under about 50 ms\n\n",
             median(hold[0]));

  // Memory: 64 menu items with the one 16 MiB icon, set as the window's menu.
  const auto before_menu = tree_rss();
  auto started = Clock::now();
  run_script(view,
             "window.items = [];"
             "for (var i = 0; i < 64; ++i) items.push((await k.invoke('menu:create',"
             " { kind: 'Icon', id: 'i' + i, text: 'Item ' + i, icon: big })).rid);"
             "window.menu = (await k.invoke('menu:create', { kind: 'Menu', items: items })).rid;"
             "await k.invoke('menu:set-as-window-menu', { rid: menu });"
             "return true;");
  const auto first_menu = std::chrono::duration<double>(Clock::now() - started).count();
  test_support::pump_for(500ms);
  const auto after_menu = tree_rss();
  started = Clock::now();
  run_script(view, "await k.invoke('menu:set-as-window-menu', { rid: menu }); return true;");
  const auto later_menu = std::chrono::duration<double>(Clock::now() - started).count();
  fmt::print("Memory of the UI process tree\n");
  fmt::print(
      "64 menu items with one 2048 x 2048 icon as the window menu: +{:.0f} MiB resident, {:.2f} s; "
      "a later menu call: {:.2f} s\n",
      mib(after_menu - std::min(after_menu, before_menu)), first_menu, later_menu);

  // Four concurrent reads of the icon's pixels.
  const auto before_reads = tree_rss();
  std::string outcome;
  {
    PeakSampler sampler;
    outcome = run_script(view,
                         "var all = await Promise.all([1, 2, 3, 4].map(function () {"
                         " return k.invoke('image:rgba', { rid: big }).then(function (p) { return p.length; },"
                         " function (e) { return String(e).slice(0, 40); }); }));"
                         "return all;");
    fmt::print("4 concurrent image:rgba of 16 MiB: peak +{:.0f} MiB resident over {:.0f} MiB ({})\n",
               mib(sampler.peak() - std::min(sampler.peak(), before_reads)), mib(before_reads), outcome);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  shell::AppBuilder builder;
  builder.plugin(std::make_shared<shell::gtk::DialogPlugin>());
  auto context = test_support::make_context("bench.heavy." + std::to_string(::getpid()),
                                            {{"/index.html", "<!doctype html><title>bench</title>", {}}},
                                            "default-src 'self'; script-src 'self' 'unsafe-inline'");
  auto code =
      test_support::run_app(builder, std::move(context), [rounds, only](shell::AppHandle&) { run(rounds, only); });
  if (!code) {
    fmt::print(stderr, "{}\n", code.error());
    return 1;
  }
  return 0;
}
