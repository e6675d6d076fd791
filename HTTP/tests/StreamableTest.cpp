/*
 * Checks byte sources that answer each Read with a count, an end or a failure, and the helpers and
 * streams built on them. Most tests read sequentially, passing the number of bytes received so far
 * as the next offset, because several sources refuse any other. File tests work on an unlinked
 * temporary file, the threaded stream is driven through its separate writer and reader halves, and
 * a scripted source stands in where a body has to misbehave. Ends and failures are checked apart
 * throughout, since a caller must not take a broken body for a complete one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HTTP/FileStreamable.h"
#include "HTTP/MultiThreadStream.h"
#include "HTTP/Streamable.h"
#include "HTTP/StreamableIStream.h"
#include "HTTP/StreamableReader.h"

namespace {

using quvo::Streamable;

enum class Outcome { kBytes, kEnd, kFailure };

Outcome OutcomeOf(const Streamable::ReadResult& result) {
  return result.IsCount() ? Outcome::kBytes : result.IsEnd() ? Outcome::kEnd : Outcome::kFailure;
}

struct ExpectedRead {
  Outcome outcome;
  size_t count;
};

// Reads sequentially and records each outcome until a status.
std::vector<ExpectedRead> ReadSteps(Streamable& body, size_t max) {
  std::vector<ExpectedRead> steps;
  std::vector<char> buffer(max);
  size_t offset = 0;
  // The cap stops a source that answers zero counts forever; the ten recorded steps then fail the
  // comparison instead of hanging the test.
  while (steps.size() < 10) {
    auto result = body.Read(buffer.data(), offset, max);
    // Count is asked for only when the result is one; an end or failure is recorded with 0, which
    // is what the expected tables hold.
    steps.push_back({OutcomeOf(result), result.IsCount() ? result.Count() : 0});
    if (!result.IsCount()) {
      break;
    }
    offset += result.Count();
  }
  return steps;
}

// Comparing two vectors of steps finds this operator through the namespace of ExpectedRead, so it
// has to stay in the same namespace as the type.
bool operator==(const ExpectedRead& a, const ExpectedRead& b) { return a.outcome == b.outcome && a.count == b.count; }

TEST(FullStringStreamable, ReadsInPiecesThenEnds) {
  struct Case {
    size_t length;
    std::vector<ExpectedRead> steps;
  };
  // In these cases the end comes only after a read shorter than the 4096 asked for. A text of 3
  // ends right after its bytes, while one of exactly 4096 gives an empty count first, and so does
  // an empty text.
  const Case cases[] = {
      {3, {{Outcome::kBytes, 3}, {Outcome::kEnd, 0}}},
      {4096, {{Outcome::kBytes, 4096}, {Outcome::kBytes, 0}, {Outcome::kEnd, 0}}},
      {0, {{Outcome::kBytes, 0}, {Outcome::kEnd, 0}}},
      {5000, {{Outcome::kBytes, 4096}, {Outcome::kBytes, 904}, {Outcome::kEnd, 0}}},
  };
  for (const Case& c : cases) {
    quvo::FullStringStreamable body(std::string(c.length, 'x'));
    EXPECT_EQ(ReadSteps(body, 4096), c.steps) << "length " << c.length;
  }
}

TEST(FullStringStreamable, DeliversTheTextAndSeeksToTheAskedOffset) {
  quvo::FullStringStreamable body("hello world");
  char buffer[16] = {};
  // The very first read starts at offset 6, just past "hello ", so the string source needs no
  // earlier reads to reach it.
  auto first = body.Read(buffer, 6, 5);
  ASSERT_TRUE(first.IsCount());
  EXPECT_EQ(std::string(buffer, first.Count()), "world");
}

TEST(EmptyStreamable, EndsAtOnce) {
  quvo::EmptyStreamable body;
  char byte;
  EXPECT_TRUE(body.Read(&byte, 0, 1).IsEnd());
  EXPECT_TRUE(body.Read(&byte, 7, 1).IsEnd());
}

TEST(IStreamStreamable, NonSeekableRefusesAnOffsetOtherThanTheNextByte) {
  quvo::IStreamStreamable body(std::make_unique<std::istringstream>("0123456789abcdef"), false);
  char buffer[16];
  ASSERT_EQ(body.Read(buffer, 0, 5).Count(), 5u);
  // The refused read must not consume anything: the next byte is still 5, and the read after this
  // one gets its five bytes there.
  EXPECT_TRUE(body.Read(buffer, 10, 5).IsFailure());
  EXPECT_EQ(body.Read(buffer, 5, 5).Count(), 5u);
}

// A file holding `bytes`, opened for reading; the name is gone already.
platform::FileDescriptor OpenFileHolding(size_t bytes) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char name[] = "/tmp/file-streamable-XXXXXX";
  platform::FileDescriptor file(::mkstemp(name));
  ::unlink(name);
  const std::string content(bytes, 'f');
  // Writing leaves the file position behind the content; without the rewind that follows, reading
  // from the current position would find nothing.
  EXPECT_EQ(::write(file.Get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::lseek(file.Get(), 0, SEEK_SET);
  return file;
}

TEST(FileStreamable, DeliversTheLengthItWasGivenThenEnds) {
  struct Case {
    size_t onDisk;
    size_t announced;
    std::vector<ExpectedRead> steps;
  };
  // Unlike the empty string, an empty file ends without an empty count first. The smaller of the
  // two sizes decides how much arrives: 100 on disk with 40 announced gives 40, and 10 with 40
  // announced gives 10 and then a plain end, not a failure.
  const Case cases[] = {
      {23, 23, {{Outcome::kBytes, 23}, {Outcome::kEnd, 0}}},
      {0, 0, {{Outcome::kEnd, 0}}},
      {5000, 5000, {{Outcome::kBytes, 4096}, {Outcome::kBytes, 904}, {Outcome::kEnd, 0}}},
      {100, 40, {{Outcome::kBytes, 40}, {Outcome::kEnd, 0}}},  // grew since it was measured
      {10, 40, {{Outcome::kBytes, 10}, {Outcome::kEnd, 0}}},   // shrank since
  };
  for (const Case& c : cases) {
    quvo::FileStreamable body(OpenFileHolding(c.onDisk), c.announced);
    EXPECT_EQ(ReadSteps(body, 4096), c.steps) << c.onDisk << " on disk, " << c.announced << " announced";
  }
}

TEST(FileStreamable, AnOffsetOtherThanTheNextByteFails) {
  quvo::FileStreamable body(OpenFileHolding(16), 16);
  char buffer[16];
  ASSERT_EQ(body.Read(buffer, 0, 5).Count(), 5u);
  EXPECT_TRUE(body.Read(buffer, 10, 5).IsFailure());
}

TEST(FileStreamable, OffersWhatIsLeftAsARangeOfItsFile) {
  platform::FileDescriptor file = OpenFileHolding(16);
  // The number is taken before the move, as the body owns the file afterwards and `file` can no
  // longer be asked.
  const int descriptor = file.Get();
  quvo::FileStreamable body(std::move(file), 12);
  char buffer[16];
  ASSERT_EQ(body.Read(buffer, 0, 5).Count(), 5u);
  const auto rest = body.RemainingFile();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->descriptor, descriptor);
  EXPECT_EQ(rest->offset, 5u);
  // Counted from the announced length, not the file's size: 12 - 5 = 7, although 11 bytes are left
  // on disk.
  EXPECT_EQ(rest->length, 7u);
  EXPECT_FALSE(quvo::FullStringStreamable("text").RemainingFile());
}

TEST(ConstStringRefStream, SeeksWithinTheTextOnly) {
  const std::string text = "abcde";
  struct Case {
    std::streamoff target;
    bool accepted;
  };
  // Offset 5, just behind the last character, is a valid position; 6 and -1 are outside the text.
  const Case cases[] = {{0, true}, {3, true}, {5, true}, {6, false}, {-1, false}};
  for (const Case& c : cases) {
    quvo::ConstStringRefStream stream(text);
    // Starting from 2 rather than 0 shows that a refused seek neither moves the position nor
    // resets it to the start.
    stream.seekg(2);
    stream.seekg(c.target);
    EXPECT_EQ(!stream.fail(), c.accepted) << "target " << c.target;
    if (c.accepted) {
      EXPECT_EQ(stream.tellg(), c.target);
    } else {
      // tellg answers -1 as long as the fail bit is set, so the bit is cleared before the position
      // is asked for.
      stream.clear();
      EXPECT_EQ(stream.tellg(), 2) << "a refused seek leaves the position";
    }
  }
}

TEST(ConstStringRefStream, SeeksRelativeToCurrentAndEndAndRefusesOutput) {
  const std::string text = "abcde";
  quvo::ConstStringRefStream stream(text);
  // Two before the end of five characters is index 3, 'd'. Reading it moves to 4, and three back
  // from there is index 1, 'b'.
  stream.seekg(-2, std::ios_base::end);
  EXPECT_EQ(stream.get(), 'd');
  stream.seekg(-3, std::ios_base::cur);
  EXPECT_EQ(stream.get(), 'b');
  EXPECT_EQ(stream.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::out), std::streampos(-1));
}

std::string ReadAllText(Streamable& body, bool& failed) {
  auto result = quvo::ReadAll(body, 3);
  failed = result.failed;
  return result.bytes;
}

TEST(MultiThreadStream, DeliversPushedBytesThenEndOrFailure) {
  // Destroying the writer ends the stream normally, while calling Close first makes it fail. The
  // four bytes pushed before arrive either way.
  for (bool closeInstead : {false, true}) {
    auto stream = quvo::MakeMultiThreadStream(std::nullopt);
    std::thread writer([&] {
      stream.writer->Push("ab", 2);
      stream.writer->Push("cd", 2);
      if (closeInstead) {
        stream.writer->Close();
      }
      stream.writer.reset();
    });
    bool failed = false;
    EXPECT_EQ(ReadAllText(*stream.reader, failed), "abcd");
    EXPECT_EQ(failed, closeInstead);
    writer.join();
  }
}

TEST(MultiThreadStream, CarriesPacketsWholeAndInOrderAcrossThreads) {
  // Packets of 4068 bytes are read with a size of 4096, so the two sizes do not line up over the
  // 1,220,400 bytes sent.
  constexpr size_t kPacket = 4068;
  constexpr size_t kPackets = 300;
  std::string sent(kPacket * kPackets, '\0');
  for (size_t i = 0; i < sent.size(); ++i) {
    // The pattern repeats every 251 bytes and 4068 leaves a remainder of 52, so neighbouring
    // packets start at different points of it and swapped ones would show.
    sent[i] = static_cast<char>(i * 7 % 251);
  }
  auto stream = quvo::MakeMultiThreadStream(std::nullopt);
  std::thread writer([&] {
    for (size_t packet = 0; packet < kPackets; ++packet) {
      stream.writer->Push(sent.data() + packet * kPacket, kPacket);
    }
    stream.writer.reset();
  });
  auto received = quvo::ReadAll(*stream.reader, 4096);
  writer.join();
  EXPECT_FALSE(received.failed);
  // A plain truth check keeps a mismatch from printing both strings, each over a megabyte long.
  EXPECT_TRUE(received.bytes == sent);
}

TEST(MultiThreadStream, ReadsSmallerOrLargerThanThePushesKeepTheBytesInOrder) {
  for (size_t readSize : {1u, 3u, 5u, 7u, 64u}) {
    auto stream = quvo::MakeMultiThreadStream(std::nullopt);
    std::string received;
    char buffer[64];
    auto readOnce = [&] {
      // The bytes received so far double as the offset, which keeps each read at the next byte
      // whatever size the previous one returned.
      const auto result = stream.reader->Read(buffer, received.size(), readSize);
      if (result.IsCount()) received.append(buffer, result.Count());
      return result;
    };
    for (const char* push : {"abcde", "fghij", "k", "lmnopqrstu"}) {
      stream.writer->Push(push, std::strlen(push));
      // Everything runs on one thread, so each push comes before its read, which then finds bytes
      // queued and need not wait.
      ASSERT_TRUE(readOnce().IsCount()) << readSize;
    }
    // The writer must go before the draining loop, which relies on an end to stop. With a read
    // size of 1, four of the 21 bytes were taken above and 17 are left.
    stream.writer.reset();
    while (readOnce().IsCount()) {
    }
    // The loop has already consumed one end, so this checks that asking again repeats it.
    EXPECT_TRUE(readOnce().IsEnd()) << readSize;
    EXPECT_EQ(received, "abcdefghijklmnopqrstu") << readSize;
  }
}

TEST(MultiThreadStream, ATimedOutReaderClosesTheStreamAndLaterBytesAreDropped) {
  // A time-out of zero or less is already past: the silent writer is given up at once.
  for (double timeout : {0.0, -1.0}) {
    auto stream = quvo::MakeMultiThreadStream(timeout);
    char buffer[8];
    EXPECT_TRUE(stream.reader->Read(buffer, 0, 8).IsFailure());
    EXPECT_FALSE(stream.writer->IsOpen());
    stream.writer->Push("late", 4);
    EXPECT_TRUE(stream.reader->Read(buffer, 0, 8).IsFailure());
  }
}

TEST(MultiThreadStream, BytesAlreadyQueuedBeatTheTimeOut) {
  auto stream = quvo::MakeMultiThreadStream(0.0);
  stream.writer->Push("xy", 2);
  char buffer[8];
  EXPECT_EQ(stream.reader->Read(buffer, 0, 8).Count(), 2u);
}

TEST(MultiThreadStream, AWrongOffsetFailsAndClosesTheStream) {
  auto stream = quvo::MakeMultiThreadStream(std::nullopt);
  stream.writer->Push("abcd", 4);
  char buffer[8];
  // Nothing has been read yet, so only offset 0 would do. Here a wrong offset also closes the
  // stream for the writer.
  EXPECT_TRUE(stream.reader->Read(buffer, 1, 8).IsFailure());
  EXPECT_FALSE(stream.writer->IsOpen());
}

TEST(MultiThreadStream, TheReaderGoingAwayClosesTheWriter) {
  auto stream = quvo::MakeMultiThreadStream(std::nullopt);
  EXPECT_TRUE(stream.writer->IsOpen());
  stream.reader.reset();
  EXPECT_FALSE(stream.writer->IsOpen());
}

// A source scripted read by read; after the script it keeps giving the last answer.
class ScriptedSource : public Streamable {
 public:
  explicit ScriptedSource(std::vector<ReadResult> script) : script_(std::move(script)) {}
  ReadResult Read(char* buffer, size_t, size_t max) override {
    ++calls;
    // The index stops at the last entry, which makes that answer repeat. The script must hold at
    // least one entry, as the size minus one would wrap around for none.
    const ReadResult result = script_[std::min(next_++, script_.size() - 1)];
    if (result.IsCount()) {
      // Filling stops at the caller's room, but the count is returned unchanged, so a script can
      // claim 5000 bytes without overrunning the buffer.
      std::fill_n(buffer, std::min(result.Count(), max), 'z');
    }
    return result;
  }
  int calls = 0;

 private:
  std::vector<ReadResult> script_;
  size_t next_ = 0;
};

TEST(StreamableIStream, TellsAFailedSourceFromOneThatEnded) {
  struct Case {
    Streamable::ReadResult last;
    bool failed;
  };
  const Case cases[] = {{Streamable::ReadResult::Failure(), true}, {Streamable::ReadResult::End(), false}};
  for (const Case& c : cases) {
    auto stream = quvo::MakeStreamableIStream(
        std::make_unique<ScriptedSource>(std::vector{Streamable::ReadResult::Bytes(10), c.last}));
    // The iterators stop at the end of the stream in both cases, so the text is the same and only
    // Failed tells them apart.
    std::string text((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(10, 'z'));
    EXPECT_EQ(stream->Failed(), c.failed);
  }
}

TEST(StreamableIStream, ACountLargerThanTheRoomIsAFailure) {
  auto stream =
      quvo::MakeStreamableIStream(std::make_unique<ScriptedSource>(std::vector{Streamable::ReadResult::Bytes(5000)}));
  EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
  EXPECT_TRUE(stream->Failed());
}

TEST(StreamableIStream, SupportsPutbackAcrossReads) {
  auto stream = quvo::MakeStreamableIStream(std::make_unique<quvo::FullStringStreamable>(std::string(5000, 'q')));
  // The following get takes the byte at offset 4096, and unget then has to step back over it.
  stream->ignore(4096);
  EXPECT_EQ(stream->get(), 'q');
  EXPECT_TRUE(stream->unget().good());
}

TEST(StuckSources, ASourceThatKeepsAnsweringZeroIsGivenUp) {
  auto source = std::make_unique<ScriptedSource>(std::vector{Streamable::ReadResult::Bytes(0)});
  // The stream takes ownership of the source, so this reference is good only while the stream
  // lives.
  ScriptedSource& seen = *source;
  auto stream = quvo::MakeStreamableIStream(std::move(source));
  EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
  EXPECT_TRUE(stream->Failed());
  EXPECT_EQ(seen.calls, quvo::kMaxEmptyReadsInARow);

  // The final zero count repeats forever, so ReadAll has to give up by itself; the two bytes that
  // came before are kept.
  ScriptedSource body({Streamable::ReadResult::Bytes(2), Streamable::ReadResult::Bytes(0)});
  auto all = quvo::ReadAll(body);
  EXPECT_TRUE(all.failed);
  EXPECT_EQ(all.bytes, "zz");
}

TEST(StuckSources, OccasionalEmptyReadsAreFine) {
  ScriptedSource body({Streamable::ReadResult::Bytes(0), Streamable::ReadResult::Bytes(1),
                       Streamable::ReadResult::Bytes(0), Streamable::ReadResult::End()});
  auto all = quvo::ReadAll(body);
  EXPECT_FALSE(all.failed);
  EXPECT_EQ(all.bytes, "z");
}

TEST(ReadAll, ABodyPastTheLimitIsReadNoFurtherAndFails) {
  struct Case {
    std::size_t limit;
    bool failed;
  };
  // A limit equal to the body's 10 bytes still passes; 9 is already too small.
  for (const Case& c : {Case{10, false}, Case{9, true}, Case{3, true}}) {
    quvo::FullStringStreamable body(std::string(10, 'b'));
    const auto all = quvo::ReadAll(body, 4, c.limit);
    EXPECT_EQ(all.failed, c.failed) << c.limit;
    // The limit may be overshot by one read of 4 at most, so a limit of 3 allows up to 7 bytes.
    EXPECT_LE(all.bytes.size(), c.limit + 4) << c.limit;
  }
}

}  // namespace
