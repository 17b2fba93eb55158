#include "text/system.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <utility>
#ifdef _WIN32
#include <io.h>
#endif

#include "test_support.h"
#include "text/scans.h"

namespace {

using clift::read_stream_text;
using clift::replace_range;

// held_nul, when given, learns whether a NUL ended the text.
std::string read_back(const std::string &bytes, bool *held_nul = nullptr) {
  std::FILE *stream = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  std::string text = read_stream_text(stream, held_nul);
  EXPECT_FALSE(std::ferror(stream));
  // A text that ends before the stream does may leave the rest unread.
  if (text == clift_test::as_read_in_text_mode(bytes)) {
    EXPECT_EQ(std::fgetc(stream), EOF) << "the whole stream is consumed";
  }
  std::fclose(stream);
  return text;
}

// Opens a pipe that passes bytes as they are into ends (reading end first); false where none opens.
bool open_pipe(int ends[2]) {
#ifdef CLIFT_TEST_HAVE_PIPE
  return ::pipe(ends) == 0;
#elif defined(_WIN32)
  return ::_pipe(ends, 1 << 16, _O_BINARY) == 0;
#else
  return false;
#endif
}

// The same bytes read through a pipe, whose size is not known ahead: the text is read in blocks.
std::string read_back_through_pipe(const std::string &bytes, bool *held_nul = nullptr) {
  int ends[2];
  if (!open_pipe(ends))
    return "no pipe";
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t written = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (written <= 0)
        break;
      at += static_cast<std::size_t>(written);
    }
    ::close(ends[1]);
  });
  std::FILE *stream = ::fdopen(ends[0], "rb");
  std::string text = read_stream_text(stream, held_nul);
  EXPECT_FALSE(std::ferror(stream));
  writer.join();
  std::fclose(stream);
  return text;
}

TEST(ReadStreamText, ReturnsEveryByteAcrossGrowthBoundaries) {
  // Sizes around the growth of a block read from a pipe, and around the pieces a file is read in.
  for (std::size_t size :
       {0, 1, 9, 10, 11, 20, 21, 65535, 65536, 65537, 200000, 1048575, 1048576, 1048577, 2621440}) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
      bytes.push_back(static_cast<char>(1 + i % 255)); // every byte value but NUL
    // Where text mode ends the text at Ctrl-Z, a space stands for each, so that the text read
    // still runs across every boundary; text mode drops the CR bytes.
    if (clift_test::text_mode_changes_line_ends())
      std::replace(bytes.begin(), bytes.end(), '\x1a', ' ');
    const std::string text = clift_test::as_read_in_text_mode(bytes);
    EXPECT_EQ(read_back(bytes), text) << size;
    EXPECT_EQ(read_back_through_pipe(bytes), text) << size << " through a pipe";
  }
}

TEST(ReadStreamText, KeepsByte255) {
  EXPECT_EQ(read_back("a\xff"
                      "b"),
            "a\xff"
            "b");
}

TEST(ReadStreamText, TextEndsAtFirstNul) {
  for (const auto read : {read_back, read_back_through_pipe}) {
    EXPECT_EQ(read(std::string("ab\0cd\0e", 7), nullptr), "ab");
    EXPECT_EQ(read(std::string("\0x", 2), nullptr), "");
  }
}

TEST(ReadStreamText, TellsWhetherANulEndedTheText) {
  std::string late((3u << 19) + 7, 'a'); // a NUL past the first megabyte
  late[(1u << 20) + 10] = '\0';
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"abc\n", false},
      {std::string("ab\0cd", 5), true},
      {std::string("\0", 1), true},
      {std::string(200000, 'x') + '\0', true},
      {late, true},
      {std::string(3u << 19, 'b'), false},
  };
  for (const auto read : {read_back, read_back_through_pipe}) {
    for (const auto &[bytes, held] : cases) {
      bool held_nul = !held; // each read must set it
      read(bytes, &held_nul);
      EXPECT_EQ(held_nul, held) << bytes.size() << " bytes";
    }
  }
}

TEST(ReadStreamText, NulPastTheFirstMegabyteEndsTheText) {
  std::string bytes((3u << 19) + 7, 'a');
  bytes[(1u << 20) + 10] = '\0';
  EXPECT_EQ(read_back(bytes), std::string((1u << 20) + 10, 'a'));
}

// Reading stops within a block (4 MiB) of the byte that ends the text, however much follows it:
// an early NUL, one past the first blocks, and one in a file of NULs.
TEST(ReadStreamText, ReadingStopsWithinABlockOfTheNul) {
  constexpr long block = 4l << 20;
  const std::size_t tail = 24u << 20;
  struct Case {
    std::string bytes;
    std::size_t nul;
  };
  const Case cases[] = {
      {"ab" + std::string(tail, '\0'), 2},
      {std::string(5u << 20, 'a') + std::string(1, '\0') + std::string(tail, 'b'), 5u << 20},
      {std::string(tail, '\0'), 0}};
  for (const Case &c : cases) {
    std::FILE *stream = std::tmpfile();
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), stream);
    std::rewind(stream);
    bool held_nul = false;
    EXPECT_EQ(read_stream_text(stream, &held_nul), c.bytes.substr(0, c.nul));
    EXPECT_TRUE(held_nul);
    EXPECT_LE(std::ftell(stream), static_cast<long>(c.nul) + block) << c.nul;
    std::fclose(stream);
  }
}

TEST(ReadStreamText, ReadsFromTheStreamsPosition) {
  std::FILE *stream = std::tmpfile();
  std::fputs("skipped|kept", stream);
  std::fseek(stream, 8, SEEK_SET);
  EXPECT_EQ(read_stream_text(stream), "kept");
  std::fclose(stream);
}

// A file that another writer cuts short while it is read gives a shorter text, never a crash or
// bytes the file never held. In each round the writer cuts the file to nothing a little later
// after the read began, and writes it again once it is over; SIGBUS keeps the action it had.
TEST(ReadStreamText, FileCutShortWhileReadGivesAShorterText) {
#if !defined(CLIFT_TEST_HAVE_FTRUNCATE) || !defined(CLIFT_TEST_HAVE_PWRITE) ||                     \
    !defined(CLIFT_TEST_HAVE_SIGACTION)
  GTEST_SKIP() << "needs ftruncate and pwrite to cut and restore the file, and sigaction (SIGBUS)";
#else
  clift_test::ScratchDir dir;
  const std::string path = (dir.path / "cut").string();
  const std::string full(4u << 20, 'x');
  clift_test::write_file(path, full);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct sigaction before {};
  sigaction(SIGBUS, nullptr, &before);
  constexpr int rounds = 200;
  std::atomic<int> started{0}, finished{0}, restored{0};
  std::thread writer([&] {
    for (int round = 1; round <= rounds; ++round) {
      while (started < round)
        std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(round * 7 % 600));
      const bool cut = ::ftruncate(fd, 0) == 0;
      while (finished < round)
        std::this_thread::yield();
      if (!cut || ::pwrite(fd, full.data(), full.size(), 0) != static_cast<ssize_t>(full.size()))
        restored = -1;
      else
        restored = round;
    }
  });
  std::string wrong; // what went wrong, if anything; the writer must see every round through
  for (int round = 1; round <= rounds; ++round) {
    while (restored >= 0 && restored < round - 1)
      std::this_thread::yield();
    std::FILE *stream = restored < 0 ? nullptr : std::fopen(path.c_str(), "r");
    started = round;
    const std::string text = stream ? read_stream_text(stream) : "";
    if (stream)
      std::fclose(stream);
    finished = round;
    if (!stream && wrong.empty())
      wrong = std::string("the file could not be opened or written again: ") + std::strerror(errno);
    if (text.size() > full.size() || text.find_first_not_of('x') != std::string::npos)
      wrong = "a text of " + std::to_string(text.size()) + " bytes not all x";
  }
  writer.join();
  ::close(fd);
  EXPECT_EQ(wrong, "");
  struct sigaction after {};
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler) << "SIGBUS keeps the action it had";
#endif
}

TEST(ReadStreamText, ReadErrorSetsStreamErrorFlag) {
  if (!clift_test::has_system_file("/proc/self/mem"))
    GTEST_SKIP() << "needs /proc/self/mem, a file whose first byte cannot be read";
  // The first byte of a process's own memory map cannot be read.
  std::FILE *stream = std::fopen("/proc/self/mem", "r");
  ASSERT_NE(stream, nullptr);
  read_stream_text(stream);
  EXPECT_TRUE(std::ferror(stream));
  std::fclose(stream);
}

TEST(OpenTextFile, RefusesDirectoriesAndMissingFiles) {
  clift_test::ScratchDir dir;
  EXPECT_FALSE(clift::open_text_file(dir.path.string().c_str()));
  EXPECT_FALSE(clift::open_text_file((dir.path / "missing").string().c_str()));
  clift_test::write_file(dir.path / "f", "x");
  EXPECT_TRUE(clift::open_text_file((dir.path / "f").string().c_str()));
}

TEST(ReplaceRange, Ranges) {
  struct Case {
    std::size_t first, last;
    const char *insert, *expected;
  };
  for (const Case &c :
       {Case{0, 5, "xy", "xy"}, Case{2, 3, "", "abef"}, Case{2, 3, "XYZ", "abXYZef"},
        Case{3, 2, "-", "abc-def"}, Case{6, 5, "!", "abcdef!"},
        Case{0, static_cast<std::size_t>(-1), "!", "!abcdef"}})
    EXPECT_EQ(replace_range("abcdef", c.insert, c.first, c.last), c.expected)
        << c.first << ".." << c.last;
}

} // namespace

TEST(ReserveRoom, KeepsTheTextAndNeverShrinks) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{3} << 20}) {
    std::string text = "kept";
    clift::reserve_room(text, size);
    EXPECT_EQ(text, "kept") << size;
    EXPECT_GE(text.capacity(), size);
    text.append(size, 'x'); // the room is usable
    const std::size_t capacity = text.capacity();
    clift::reserve_room(text, size / 2);
    EXPECT_EQ(text.capacity(), capacity) << "a block never shrinks";
  }
}

TEST(CountLineEnds, AgreesWithCountingByteByByte) {
  // Bytes next to the line end in value or in its top bit, runs of line ends long enough to fill
  // a lane's count, and every length and alignment around the eight- and sixteen-byte words.
  const std::string alphabet = std::string("\n\x0a\x0b\x09\x8a\xff\x80\x7f a", 10);
  std::mt19937 rng(3);
  std::vector<std::string> texts = {"", "\n", std::string(5000, '\n'),
                                    std::string(2041, '\n') + "x" + std::string(2047, '\n')};
  for (int i = 0; i < 300; ++i) {
    std::string text(rng() % (i % 2 ? 80 : 700), ' ');
    for (char &c : text)
      c = alphabet[rng() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string &text : texts)
    for (std::size_t from = 0; from < std::min<std::size_t>(text.size(), 9); ++from) {
      const std::string_view part = std::string_view(text).substr(from);
      EXPECT_EQ(clift::count_line_ends(part),
                static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')))
          << text.size() << " bytes from " << from;
    }
}

namespace {

#if defined(CLIFT_TEST_HAVE_SIGACTION) && defined(CLIFT_TEST_HAVE_PTHREAD_KILL) &&                 \
    defined(CLIFT_TEST_HAVE_PIPE)
#define CLIFT_TEST_CAN_CUT_WRITES_SHORT 1
extern "C" void on_poke(int) {}
#endif

// A pipe holds 64 kB and its reader here is slow, and a signal without restart cuts a blocked
// write short after part of it went through, within a vector or a batch: what the reader gets must
// still be every part in order, empty ones and batches of 1024 included.
TEST(WritePartsToDescriptor, GivesEveryPartInOrderThroughWritesCutShort) {
#ifndef CLIFT_TEST_CAN_CUT_WRITES_SHORT
  GTEST_SKIP() << "needs sigaction, pthread_kill and pipe to cut a blocked write short";
#else
  struct sigaction poke {};
  struct sigaction before {};
  poke.sa_handler = on_poke; // no SA_RESTART: a write in progress returns what it wrote
  sigemptyset(&poke.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &poke, &before), 0);
  std::mt19937 rng(5);
  std::vector<std::string> storage;
  for (int k = 0; k < 5000; ++k) {
    const std::size_t size = k % 7 == 0 ? 0 : k % 97 == 0 ? 70000 : rng() % 40;
    std::string part(size, '\0');
    for (char &c : part)
      c = static_cast<char>('a' + rng() % 26);
    storage.push_back(std::move(part));
  }
  const std::vector<std::string_view> parts(storage.begin(), storage.end());
  std::string expected;
  for (const std::string &part : storage)
    expected += part;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  std::atomic<bool> writing{true};
  const pthread_t writer = pthread_self();
  std::thread poker([&] {
    while (writing) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  EXPECT_TRUE(clift::write_parts_to_descriptor(ends[1], parts));
  writing = false;
  poker.join();
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
#endif
}

TEST(WritePartsToDescriptor, FailsWithTheErrorOfTheWrite) {
  int ends[2];
  ASSERT_TRUE(open_pipe(ends));
  ::close(ends[0]); // no reader: the write fails (SIGPIPE, where there is one, is ignored)
#ifdef SIGPIPE
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
#endif
  // Windows fails such a write with ERROR_NO_DATA, which its C library tells as EINVAL.
#ifdef _WIN32
  constexpr int no_reader = EINVAL;
#else
  constexpr int no_reader = EPIPE;
#endif
  errno = 0;
  EXPECT_FALSE(clift::write_parts_to_descriptor(ends[1], {"a", "", "b"}));
  EXPECT_EQ(errno, no_reader);
  EXPECT_TRUE(clift::write_parts_to_descriptor(ends[1], {"", ""})) << "nothing to write";
#ifdef SIGPIPE
  std::signal(SIGPIPE, previous);
#endif
  ::close(ends[1]);
}

// Text mode as it reads where it transforms files: every CR goes, wherever it stands, and the text
// ends before the first Ctrl-Z (a NUL after it is never met).
TEST(ReadAsTextMode, DropsEveryCarriageReturnAndEndsAtCtrlZ) {
  struct Case {
    std::string read, kept;
  };
  for (const Case &c :
       {Case{"", ""}, Case{"a\r\nb\r\n", "a\nb\n"}, Case{"\r", ""}, Case{"a\rb\r\r\n", "ab\n"},
        Case{"ab\x1a\r\ncd", "ab"}, Case{"\x1a", ""}, Case{"x\r\x1a\0y", "x"},
        Case{std::string("a\0\r\nb", 5), std::string("a\0\nb", 4)}}) {
    std::string bytes = c.read;
    bytes.resize(clift::read_as_text_mode(bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, c.kept) << c.read;
  }
}

// Each LF becomes CR LF, also where a line end falls at the edge of the gathering buffer or of a
// part, or in a part long enough to be written straight otherwise; nothing else changes.
TEST(WritePartsToDescriptor, WritesLineEndsAsCrLfWhenAsked) {
  std::mt19937 rng(11);
  std::vector<std::string> storage = {"", "\n", "\n\n", "a\r\n", std::string(70000, '\n')};
  for (int k = 0; k < 300; ++k) {
    std::string part(k % 50 == 0 ? 65535 + k % 3 : rng() % 300, 'x');
    for (char &c : part)
      c = rng() % 5 == 0 ? '\n' : static_cast<char>('a' + rng() % 26);
    storage.push_back(std::move(part));
  }
  const std::vector<std::string_view> parts(storage.begin(), storage.end());
  std::string expected;
  for (const std::string &part : storage)
    for (const char c : part)
      expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(clift::write_parts_to_descriptor(fileno(file), parts, clift::LineEnds::crlf));
  std::rewind(file);
  std::string written;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    written.append(buffer, got);
  std::fclose(file);
  EXPECT_TRUE(written == expected) << written.size() << " bytes of " << expected.size();
}

// A file holds the parts exactly when its bytes are theirs, whatever the parts' sizes against the
// pieces the file is read in: a byte changed anywhere, at a part's edge or a piece's, or one too
// many or too few, and it does not.
TEST(DescriptorHoldsParts, ComparesEveryByteAcrossPartsAndPieces) {
  std::mt19937 rng(17);
  std::string bytes(200000, '\0');
  for (char &c : bytes)
    c = static_cast<char>('a' + rng() % 26);
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t size =
        std::min<std::size_t>(bytes.size() - at, rng() % 3 == 0 ? 0 : rng() % 40000);
    parts.push_back(std::string_view(bytes).substr(at, size));
    at += size;
  }
  const auto holds = [&](const std::string &file_bytes) {
    std::FILE *file = std::tmpfile();
    std::fwrite(file_bytes.data(), 1, file_bytes.size(), file);
    std::fflush(file);
    const bool held = clift::descriptor_holds_parts(fileno(file), parts);
    std::fclose(file);
    return held;
  };
  EXPECT_TRUE(holds(bytes));
  std::vector<std::size_t> changed = {0, 65535, 65536, 131072, bytes.size() - 1};
  for (std::size_t k = 0, at = 0; k < parts.size(); at += parts[k].size(), ++k)
    if (at > 0 && at < bytes.size() && k % 7 == 0)
      changed.push_back(at), changed.push_back(at - 1);
  for (const std::size_t at : changed) {
    std::string other = bytes;
    other[at] = '!';
    EXPECT_FALSE(holds(other)) << "a byte changed at " << at;
  }
  EXPECT_FALSE(holds(bytes + "x"));
  EXPECT_FALSE(holds(bytes.substr(0, bytes.size() - 1)));
}

} // namespace
