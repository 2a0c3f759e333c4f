/*
 * Exercises the descriptor read and write helpers over real pipes, with a second thread at the
 * other end wherever a call may block. The first tests cover short reads, the end of the stream, a
 * full pipe and the errors passed back. The fixture at the end then interrupts blocked calls with
 * SIGUSR1, to show that a transfer goes on without losing or repeating bytes. A read to the end
 * returns once the write end is closed, so each such test has to close it.
 */
#include "common/file/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/file/unique_fd.h"

namespace common::file {
namespace {

struct Pipe {
  UniqueFd read, write;
};

Pipe MakePipe() {
  int p[2];
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  return {UniqueFd(p[0]), UniqueFd(p[1])};
}

// The letters repeat after 23 bytes, which divides none of the piece and buffer sizes used here,
// so a lost or repeated piece shifts the text and the comparison fails.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// The read end of a pipe that `data` arrives on in pieces of `piece` bytes,
// so the reader sees short reads before the end.
UniqueFd Trickle(const std::string& data, std::size_t piece, std::thread& writer) {
  Pipe p = MakePipe();
  // The thread owns the write end, which closes when the thread's closure is destroyed; that gives
  // the reader its end of file.
  writer = std::thread([data, piece, w = std::move(p.write)] {
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::string_view part = std::string_view(data).substr(at, piece);
      // Callers pass pieces of at most 1000 bytes, below PIPE_BUF, so a blocking pipe takes each
      // one whole.
      if (::write(w.get(), part.data(), part.size()) != static_cast<ssize_t>(part.size())) return;
      std::this_thread::yield();
    }
  });
  return std::move(p.read);
}

// What is left up to the end, read without the code under test, so a reader
// that stops early fails the test instead of leaving its writer stuck.
std::string Rest(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(FdIo, ReadAllFillsTheBufferOrStopsAtTheEnd) {
  const struct {
    std::size_t data, buffer, got;
  } cases[] = {
      {0, 16, 0}, {5, 16, 5}, {16, 16, 16}, {17, 16, 16}, {70000, 70000, 70000}, {70000, 65537, 65537},
  };
  for (const auto& c : cases) {
    const std::string data = Pattern(c.data);
    std::thread writer;
    const UniqueFd fd = Trickle(data, 1000, writer);
    std::string buf(c.buffer, '\0');
    const auto n = ReadAll(fd.get(), buf.data(), buf.size());
    // Drained before the join, since a writer blocked on a full pipe would never finish. With
    // 70000 bytes into a buffer of 65537, the last 4463 are found here.
    const std::string rest = Rest(fd.get());
    writer.join();
    ASSERT_TRUE(n.ok()) << n.error();
    EXPECT_EQ(*n, c.got) << c.data << " into " << c.buffer;
    EXPECT_TRUE(buf.substr(0, *n) + rest == data) << c.data << " into " << c.buffer;
  }
}

TEST(FdIo, ReadAllToTheEndAppendsAndGrowsPastShortReads) {
  // The sizes step across 4096 by one byte either way, and the largest needs many reads.
  for (const std::size_t size : {0, 1, 4095, 4096, 4097, 300000}) {
    const std::string data = Pattern(size);
    std::thread writer;
    const UniqueFd fd = Trickle(data, 777, writer);
    std::string out = "kept:";
    EXPECT_TRUE(ReadAll(fd.get(), out).ok()) << size;
    EXPECT_EQ(Rest(fd.get()).size(), 0u) << size;
    writer.join();
    EXPECT_TRUE(out == "kept:" + data) << out.size() << " bytes for " << size;
  }
}

TEST(FdIo, WriteAllDeliversEverythingThroughAFullPipe) {
  const std::string data = Pattern(1 << 20);  // many times a pipe's room
  Pipe p = MakePipe();
  std::string got;
  // The reader has to run alongside: with nobody emptying the pipe, WriteAll would block for good.
  std::thread reader([&got, r = std::move(p.read)] { ASSERT_TRUE(ReadAll(r.get(), got).ok()); });
  ASSERT_TRUE(WriteAll(p.write.get(), data).ok());
  // Without this close the reader would wait for more data and the join would hang.
  p.write.Reset();
  reader.join();
  EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
}

TEST(FdIo, FailuresCarryTheSystemTextAndLeaveErrnoSet) {
  Pipe p = MakePipe();
  // Affects the write end alone; there a full pipe now gives EAGAIN where it would have blocked.
  ASSERT_EQ(::fcntl(p.write.get(), F_SETFL, O_NONBLOCK), 0);
  char c;
  std::string out = "kept";
  const struct {
    const char* what;
    std::function<std::string()> call;
    int err;
  } cases[] = {
      {"ReadAll into a buffer", [&] { return ReadAll(p.write.get(), &c, 1).error(); }, EBADF},
      {"ReadAll to the end", [&] { return ReadAll(p.write.get(), out).error(); }, EBADF},
      {"ReadSome", [&] { return ReadSome(p.write.get(), &c, 1).error(); }, EBADF},
      {"WriteAll on a read end", [&] { return WriteAll(p.read.get(), "x").error(); }, EBADF},
      {"WriteAll past a full non-blocking pipe", [&] { return WriteAll(p.write.get(), Pattern(1 << 20)).error(); },
       EAGAIN},
  };
  for (const auto& k : cases) {
    // Cleared so that a value left by the previous case cannot pass for this one's.
    errno = 0;
    const std::string text = k.call();
    EXPECT_EQ(errno, k.err) << k.what;
    EXPECT_EQ(text, std::strerror(k.err)) << k.what;
  }
  EXPECT_EQ(out, "kept");
}

// Raised in the signal handler, so it is an atomic; a test sees by its change that the signal was
// handled.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

// State letter of thread `tid` ('S' while it sleeps in a system call).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The thread name stands in parentheses and may itself hold spaces or a ')', so the search is
  // for the last one. In "12 (a b) S 1" that is index 7, and the state is at index 9.
  const auto paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() ? '?' : line[paren + 2];
}

// Interrupts `worker` with a signal that does not restart system calls, once
// it sleeps in one.
void InterruptWhenAsleep(std::thread& worker, const std::atomic<pid_t>& tid) {
  // One limit of 30 s covers both waits. A tid of 0 means the worker has not stored its id yet.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((tid.load() == 0 || ThreadState(tid.load()) != 'S') && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Read before the signal is sent; otherwise a handler that ran at once would be missed.
  const int before = g_signals.load();
  ASSERT_EQ(::pthread_kill(worker.native_handle(), SIGUSR1), 0);
  while (g_signals.load() == before && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// Installs the counting handler for one test and puts the old action back afterwards. Without a
// handler, SIGUSR1 would by default end the whole test process.
class FdIoInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = CountSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns early
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old_), 0);
  }
  void TearDown() override { ::sigaction(SIGUSR1, &old_, nullptr); }

  struct sigaction old_ {};
};

TEST_F(FdIoInterrupted, ReadAllGoesOnAfterASignal) {
  Pipe p = MakePipe();
  std::atomic<pid_t> tid{0};
  std::string got;
  bool ok = false;
  std::thread reader([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ok = ReadAll(p.read.get(), got).ok();  // interrupted before anything arrived
  });
  // Must come before the write below, so that the read is interrupted with nothing transferred and
  // fails with EINTR.
  InterruptWhenAsleep(reader, tid);
  const std::string data = Pattern(5000);
  ASSERT_TRUE(WriteAll(p.write.get(), data).ok());
  p.write.Reset();
  reader.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
}

TEST_F(FdIoInterrupted, WriteAllGoesOnAfterASignalAndAShortWrite) {
  Pipe p = MakePipe();
  // The pipe's capacity in bytes. The test itself writes the first `room` bytes of data and the
  // writer thread sends the rest, so the reader should end up with data in full.
  const int room = ::fcntl(p.write.get(), F_GETPIPE_SZ);
  ASSERT_GT(room, 0);
  const std::string data = Pattern(1 << 20);
  // A full pipe: the first write waits before it moves anything.
  ASSERT_EQ(::write(p.write.get(), data.data(), room), room);
  std::atomic<pid_t> tid{0};
  bool ok = false;
  std::thread writer([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    ok = WriteAll(p.write.get(), std::string_view(data).substr(room)).ok();
    // Closed here by the writer, since the last ReadAll below runs until the end of the stream.
    p.write.Reset();
  });
  InterruptWhenAsleep(writer, tid);  // nothing written yet: EINTR
  // Room for a few pages, which the writer fills before it waits again: the
  // next signal cuts its write short.
  std::string got(16384, '\0');
  ASSERT_EQ(ReadAll(p.read.get(), got.data(), got.size()).value(), got.size());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int queued = 0;
  // FIONREAD gives the bytes waiting in the pipe. With a 64 KiB pipe the read above leaves 49152,
  // and a return to 65536 shows that the writer resumed and filled the gap.
  while (::ioctl(p.read.get(), FIONREAD, &queued) == 0 && queued < room && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(queued, room) << "the writer gave up after the first signal";
  // This time the write has already moved bytes, so it returns a short count, not EINTR, and
  // WriteAll must continue from there.
  InterruptWhenAsleep(writer, tid);
  // Appends to the 16384 bytes already in got, so the comparison covers the stream from its first
  // byte.
  ASSERT_TRUE(ReadAll(p.read.get(), got).ok());
  writer.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(got == data) << got.size() << " bytes of " << data.size();
}

}  // namespace
}  // namespace common::file
