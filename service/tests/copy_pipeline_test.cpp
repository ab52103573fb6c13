#include "service/copy_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using zv::CopyPipeline;
using namespace std::chrono_literals;

constexpr std::uint32_t kChunk = 4096;

// A source of chunks and a target that records what each write received, and how many ran at once.
struct Recorder {
  std::mutex lock;
  std::map<std::uint64_t, std::string> written;  // by offset
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};

  CopyPipeline::ReadStep Read(char fill, bool fails = false) {
    return [this, fill, fails](std::uint8_t* buffer) -> std::uint32_t {
      Enter();
      std::memset(buffer, fill, kChunk);
      Leave();
      return fails ? 0 : kChunk;
    };
  }
  CopyPipeline::WriteStep Write(std::uint64_t offset, bool fails = false) {
    return [this, offset, fails](const std::uint8_t* buffer, std::uint32_t bytes) {
      Enter();
      {
        std::lock_guard<std::mutex> hold(lock);
        written[offset] = std::string(reinterpret_cast<const char*>(buffer), bytes);
      }
      Leave();
      return !fails;
    };
  }

 private:
  void Enter() {
    const int now = ++running;
    int most = mostAtOnce.load();
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    std::this_thread::sleep_for(2ms);  // long enough for the others to start
  }
  void Leave() { --running; }
};

TEST(CopyPipeline, ChunksOfSeveralCopiesRunAtOnceAndEachWriteGetsItsOwnBytes) {
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  Recorder recorder;
  for (std::uint64_t i = 0; i < 24; ++i)
    ASSERT_TRUE(pipeline.Submit(i % 3, recorder.Read(static_cast<char>('a' + i)), recorder.Write(i * kChunk)));
  EXPECT_TRUE(pipeline.Drain());
  ASSERT_EQ(recorder.written.size(), 24u);
  for (std::uint64_t i = 0; i < 24; ++i)
    EXPECT_EQ(recorder.written[i * kChunk], std::string(kChunk, static_cast<char>('a' + i))) << i;
  EXPECT_GT(recorder.mostAtOnce.load(), 1);
  EXPECT_LE(recorder.mostAtOnce.load(), static_cast<int>(CopyPipeline::kWorkers));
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
  CopyPipeline pipeline;
  ASSERT_TRUE(pipeline.Reserve(kChunk));
  Recorder recorder;
  ASSERT_TRUE(pipeline.Submit(1, recorder.Read('a'), recorder.Write(0, true)));
  // Once the failure is in, no chunk starts: the target may be given up any moment.
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    refused = !pipeline.Submit(2, recorder.Read('b'), recorder.Write(kChunk * (i + 1)));
    if (!refused) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(pipeline.Drain());
  EXPECT_TRUE(pipeline.Drain()) << "told once";
  EXPECT_TRUE(pipeline.Submit(3, recorder.Read('c'), recorder.Write(0)));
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
        wroteLarge = bytes == 4 * kChunk && std::all_of(buffer, buffer + bytes, [](std::uint8_t b) { return b == 'L'; });
        return true;
      }));
  EXPECT_TRUE(pipeline.Drain());
  EXPECT_EQ(recorder.written.size(), 8u) << "every small chunk ended before its buffer went";
  EXPECT_TRUE(wroteLarge);
}

}  // namespace
