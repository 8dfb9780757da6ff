// Starts threads back to back and checks that each one ran with the argument
// it was given, through one of four ways of starting a thread, to tell
// whether a thread that never runs is the system's fault (CreateThread,
// _beginthreadex) or the C++ thread library's (std::thread, pthread_create
// of winpthreads). Run it under Wine and on Windows:
//   kelnir_thread_start_probe.exe <mode> [rounds] [threads per round]
// Modes: std (std::thread, detached), pthread (pthread_create, then
// pthread_detach), pthread-attr (created detached), pthread-join (joined
// after the round), crt (_beginthreadex), win32 (CreateThread).
// It prints one line per fault and a summary; the exit code is 1 when a
// thread did not run within 10 s or got a wrong argument.
#include <windows.h>

#include <pthread.h>
#include <process.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Slot {
  std::atomic<int> ran{0};
  std::atomic<bool> wrong_argument{false};
  int expected = 0;
};

void mark(Slot* slot, int seen) {
  if (slot == nullptr) return;  // a null argument: counted as never run
  if (seen != slot->expected) slot->wrong_argument = true;
  slot->ran.fetch_add(1);
}

struct Start {
  Slot* slot;
  int index;
};

void* pthread_body(void* argument) {
  auto* start = static_cast<Start*>(argument);
  if (start != nullptr) mark(start->slot, start->index);
  return nullptr;
}

unsigned __stdcall crt_body(void* argument) {
  pthread_body(argument);
  return 0;
}

DWORD WINAPI win32_body(void* argument) {
  pthread_body(argument);
  return 0;
}

std::vector<pthread_t>& joinable() {
  static std::vector<pthread_t> threads;
  return threads;
}

// False when the start itself failed.
bool start_one(const char* mode, Start* start) {
  if (std::strcmp(mode, "std") == 0) {
    try {
      std::thread([start] { mark(start->slot, start->index); }).detach();
      return true;
    } catch (...) {
      return false;
    }
  }
  if (std::strcmp(mode, "pthread") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, pthread_body, start) != 0) return false;
    pthread_detach(thread);
    return true;
  }
  if (std::strcmp(mode, "pthread-attr") == 0) {  // detached from the start, no pthread_detach
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool created = pthread_create(&thread, &attributes, pthread_body, start) == 0;
    pthread_attr_destroy(&attributes);
    return created;
  }
  if (std::strcmp(mode, "pthread-join") == 0) {  // joined at the end of the round, never detached
    pthread_t thread;
    if (pthread_create(&thread, nullptr, pthread_body, start) != 0) return false;
    joinable().push_back(thread);
    return true;
  }
  if (std::strcmp(mode, "crt") == 0) {
    const uintptr_t handle = _beginthreadex(nullptr, 0, crt_body, start, 0, nullptr);
    if (handle == 0) return false;
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
  }
  HANDLE handle = CreateThread(nullptr, 0, win32_body, start, 0, nullptr);
  if (handle == nullptr) return false;
  CloseHandle(handle);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "std";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1500;
  const int per_round = argc > 3 ? std::atoi(argv[3]) : 3;
  bool known = false;
  for (const char* name : {"std", "pthread", "pthread-attr", "pthread-join", "crt", "win32"})
    known = known || std::strcmp(mode, name) == 0;
  if (!known) {
    std::fprintf(stderr, "usage: %s <std|pthread|pthread-attr|pthread-join|crt|win32> [rounds] [threads per round]\n",
                 argv[0]);
    return 2;
  }
  int never_ran = 0, ran_twice = 0, wrong = 0, refused = 0;
  for (int round = 0; round < rounds; ++round) {
    // Leaked on a fault on purpose: a thread that runs late must not write
    // into freed memory.
    auto* slots = new Slot[per_round];
    auto* starts = new Start[per_round];
    for (int i = 0; i < per_round; ++i) {
      slots[i].expected = i;
      starts[i] = Start{&slots[i], i};
    }
    for (int i = 0; i < per_round; ++i)
      if (!start_one(mode, &starts[i])) {
        ++refused;
        slots[i].ran = 1;
      }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < until) {
      all = true;
      for (int i = 0; i < per_round; ++i) all = all && slots[i].ran.load() > 0;
      if (!all) Sleep(1);
    }
    bool fault = false;
    for (int i = 0; i < per_round; ++i) {
      if (slots[i].ran.load() == 0) {
        std::printf("round %d: thread %d of %d never ran\n", round, i + 1, per_round);
        ++never_ran;
        fault = true;
      } else if (slots[i].ran.load() > 1) {
        ++ran_twice;
        fault = true;
      }
      if (slots[i].wrong_argument) {
        std::printf("round %d: thread %d of %d got another thread's argument\n", round, i + 1, per_round);
        ++wrong;
        fault = true;
      }
    }
    std::fflush(stdout);
    // A thread that never ran is never joined: its round is given up.
    if (!fault)
      for (pthread_t thread : joinable()) pthread_join(thread, nullptr);
    joinable().clear();
    if (!fault) {
      delete[] slots;
      delete[] starts;
    }
  }
  std::printf("%s: %d rounds of %d threads: %d never ran, %d ran twice, %d wrong argument, %d starts refused\n", mode,
              rounds, per_round, never_ran, ran_twice, wrong, refused);
  return never_ran + ran_twice + wrong > 0 ? 1 : 0;
}
