#include "service/copy_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

using zv::CopyPipeline;
using namespace std::chrono_literals;

constexpr std::uint32_t kChunk = 4096;

// A source of chunks and a target that records what each write received, and how many steps ran at once.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::uint64_t, std::string> written;  // by offset
  int running = 0;
  int mostAtOnce = 0;
  int readsStarted = 0;
  bool readsMet = false;  // a read found another one under way

  // With `meet`, the first reads wait (bounded) until a second one has started: they can only meet when
  // they run at once.
  CopyPipeline::ReadStep Read(char fill, bool fails = false, bool meet = false) {
    return [this, fill, fails, meet](std::uint8_t* buffer) -> std::uint32_t {
      {
        std::unique_lock<std::mutex> hold(lock);
        Enter();
        ++readsStarted;
        changed.notify_all();
        if (meet) readsMet |= changed.wait_for(hold, 10s, [this] { return readsStarted >= 2; });
      }
      std::memset(buffer, fill, kChunk);
      Leave();
      return fails ? 0 : kChunk;
    };
  }
  CopyPipeline::WriteStep Write(std::uint64_t offset, bool fails = false) {
    return [this, offset, fails](const std::uint8_t* buffer, std::uint32_t bytes) {
      {
        std::lock_guard<std::mutex> hold(lock);
        Enter();
        written[offset] = std::string(reinterpret_cast<const char*>(buffer), bytes);
      }
      Leave();
      return !fails;
    };
  }

 private:
  void Enter() { mostAtOnce = std::max(mostAtOnce, ++running); }
  void Leave() {
    std::lock_guard<std::mutex> hold(lock);
    --running;
  }
};

// Holds the reads given to it until the test opens it (bounded, so that a fault ends the test, not the run).
class Gate {
 public:
  CopyPipeline::ReadStep Then(CopyPipeline::ReadStep read) {
    return [this, read](std::uint8_t* buffer) {
      {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, 10s, [this] { return m_open; });
      }
      return read(buffer);
    };
  }
  void Open() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_open = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

TEST(CopyPipeline, ChunksOfSeveralCopiesRunAtOnceAndEachWriteGetsItsOwnBytes) {
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  Recorder recorder;
  for (std::uint64_t i = 0; i < 24; ++i)
    ASSERT_TRUE(pipeline.Submit(i % 3, recorder.Read(static_cast<char>('a' + i), false, i < 2),
                                recorder.Write(i * kChunk)));
  EXPECT_TRUE(pipeline.Drain());
  ASSERT_EQ(recorder.written.size(), 24u);
  for (std::uint64_t i = 0; i < 24; ++i)
    EXPECT_EQ(recorder.written[i * kChunk], std::string(kChunk, static_cast<char>('a' + i))) << i;
  EXPECT_TRUE(recorder.readsMet);
  EXPECT_LE(recorder.mostAtOnce, static_cast<int>(CopyPipeline::kWorkers));
  EXPECT_TRUE(pipeline.TakeFailedReads().empty());
}

TEST(CopyPipeline, FailedReadsAreToldOncePerCopyAndWriteNothing) {
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  Recorder recorder;
  ASSERT_TRUE(pipeline.Submit(7, recorder.Read('x', true), recorder.Write(0)));
  ASSERT_TRUE(pipeline.Submit(7, recorder.Read('y', true), recorder.Write(kChunk)));
  ASSERT_TRUE(pipeline.Submit(8, recorder.Read('z'), recorder.Write(2 * kChunk)));
  EXPECT_TRUE(pipeline.Drain()) << "a failed read is no failed write";
  EXPECT_EQ(pipeline.TakeFailedReads(), std::vector<std::uint64_t>{7});
  EXPECT_TRUE(pipeline.TakeFailedReads().empty());
  ASSERT_EQ(recorder.written.size(), 1u);
  EXPECT_EQ(recorder.written.begin()->first, 2 * kChunk);
}

TEST(CopyPipeline, AFailedWriteRefusesFurtherChunksUntilDrainTellsIt) {
  // The failing chunk waits until every other buffer went to a chunk held at its read; then the next Submit
  // waits for the failing chunk's buffer, and finds its failure with it. The pipeline ends first, as its
  // chunks use the gates and the recorder.
  Gate failing, others;
  Recorder recorder;
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  ASSERT_TRUE(pipeline.Submit(1, failing.Then(recorder.Read('a')), recorder.Write(0, true)));
  for (unsigned i = 1; i < CopyPipeline::kBuffers; ++i)
    ASSERT_TRUE(pipeline.Submit(2, others.Then(recorder.Read('b')), recorder.Write(i * kChunk)));
  failing.Open();
  EXPECT_FALSE(pipeline.Submit(3, recorder.Read('c'), recorder.Write(0)));
  others.Open();
  EXPECT_FALSE(pipeline.Drain());
  EXPECT_TRUE(pipeline.Drain()) << "told once";
  EXPECT_TRUE(pipeline.Submit(4, recorder.Read('d'), recorder.Write(0)));
  EXPECT_TRUE(pipeline.Drain());
}

TEST(CopyPipeline, BuffersGrowForLargerChunksOnceTheChunksUnderWayEnded) {
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  Recorder recorder;
  for (std::uint64_t i = 0; i < 8; ++i) ASSERT_TRUE(pipeline.Submit(1, recorder.Read('s'), recorder.Write(i * kChunk)));
  ASSERT_TRUE(pipeline.Reserve(4 * kChunk));
  std::atomic<bool> wroteLarge{false};
  ASSERT_TRUE(pipeline.Submit(
      2,
      [](std::uint8_t* buffer) {
        std::memset(buffer, 'L', 4 * kChunk);  // the whole of a grown buffer is usable
        return 4 * kChunk;
      },
      [&](const std::uint8_t* buffer, std::uint32_t bytes) {
        wroteLarge = bytes == 4 * kChunk &&
                     std::all_of(buffer, buffer + bytes, [](std::uint8_t b) { return b == 'L'; });
        return true;
      }));
  EXPECT_TRUE(pipeline.Drain());
  EXPECT_EQ(recorder.written.size(), 8u) << "every small chunk ended before its buffer went";
  EXPECT_TRUE(wroteLarge);
}

}  // namespace
