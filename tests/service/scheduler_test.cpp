// The queue in front of the worker, against a link that records what it is sent: requests
// take turns across sources, at most two are in flight, and the end of a worker fails the
// request it was running and hands the others to the next one, in order.
#include <gtest/gtest.h>

#include "instrument/scheduler.h"

using namespace service;

namespace {

struct Recorder : Link {
  std::vector<protocol::Request> sent;
  void send(const protocol::Request &request, const std::string &) override { sent.push_back(request); }
};

protocol::Request read(int channel) { return {0, protocol::readinput, static_cast<int8_t>(channel), 0}; }

struct Fixture : ::testing::Test {
  asio::io_context io;
  Scheduler scheduler{io.get_executor(), 2};
  Recorder link;
  // Answers the oldest request in flight.
  void answer(int value = 7) {
    protocol::Reply reply;
    reply.value = value;
    scheduler.answered(reply);
  }
};

TEST_F(Fixture, SourcesTakeTurnsWithTwoRequestsInFlight) {
  Source scan(scheduler), other(scheduler);
  for (int i = 0; i < 6; ++i) scheduler.submit(scan, read(0));
  scheduler.submit(other, read(1));
  scheduler.submit(other, read(1));
  scheduler.open(link);
  ASSERT_EQ(link.sent.size(), 2u) << "two in flight";
  for (int i = 0; i < 6; ++i) answer();
  std::string order;
  for (const auto &request : link.sent) order += static_cast<char>('0' + request.first);
  EXPECT_EQ(order, "01010000") << "the second source's requests go in alternate turns, not after the six";
}

TEST_F(Fixture, AWorkersEndFailsTheRunningRequestAndRequeuesTheRest) {
  Source a(scheduler), b(scheduler);
  scheduler.open(link);
  auto first = scheduler.submit(a, read(0));
  auto second = scheduler.submit(b, read(1));
  auto third = scheduler.submit(a, read(0));
  ASSERT_EQ(link.sent.size(), 2u);
  scheduler.close();
  auto running = scheduler.lost(link.sent[0].tag);
  EXPECT_EQ(running, first);
  EXPECT_FALSE(second->done.done());
  Recorder next;
  scheduler.open(next);
  ASSERT_EQ(next.sent.size(), 2u);
  EXPECT_EQ(next.sent[0].first, 1) << "the request that had not started goes first";
  EXPECT_EQ(next.sent[1].first, 0);
  (void)third;
}

TEST_F(Fixture, PriorityRequestsAndCancelledSources) {
  Source own(scheduler), client(scheduler);
  scheduler.prioritise(own);
  auto mine = scheduler.submit(client, read(1));
  scheduler.submit(own, {0, protocol::setrelay, 0, 0});
  {
    Source gone(scheduler);
    auto dropped = scheduler.submit(gone, read(0));
    scheduler.submit(gone, read(0));
    EXPECT_FALSE(dropped->done.done());
  }  // a closed connection's queued requests fail at once and are never sent
  scheduler.open(link);
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[0].operation, protocol::setrelay) << "the instrument's own requests go first";
  EXPECT_EQ(link.sent[1].first, 1);
  answer(1);
  answer(2);
  EXPECT_TRUE(mine->done.done());
  EXPECT_EQ(link.sent.size(), 2u);
}

TEST_F(Fixture, FailQueuedAnswersEveryWaitingRequest) {
  Source a(scheduler);
  auto op = scheduler.submit(a, read(0));
  scheduler.failqueued(scpi::hardwaremissing, "no device");
  ASSERT_TRUE(op->done.done());
  Result result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await op->done.get(); }, asio::detached);
  io.run();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, scpi::hardwaremissing);
  EXPECT_EQ(result.detail, "no device");
}

}  // namespace
