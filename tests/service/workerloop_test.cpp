// The worker's loop on its own, over a socket pair, with a stand-in for the library that
// records each call and what the shared page said during it: requests answered in order, a
// scan's readings between them one per round (or after as many requests as sources wait),
// a scan stopped before it began, a scan taken up where another worker left it, deadlines
// kept, and a malformed packet ending the worker.
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "worker/loop.h"

using namespace service;

namespace {

struct Call {
  int operation;  // as the page said
  int argument;   // the channel, or the relay
  uint32_t tag, scan;
  bool operator==(const Call &) const = default;
};

std::vector<Call> calls;  // written by the loop's thread, read once it has ended
protocol::Activity *page;

int32_t LXTIXOR_LEFTTORIGHT fakeea(int32_t channel) {
  calls.push_back({static_cast<int>(page->call.load()), channel, page->tag.load(), page->scan.load()});
  return 100 + static_cast<int32_t>(calls.size());  // says which call it was
}

int32_t LXTIXOR_LEFTTORIGHT fakesb(int32_t value, int32_t relay) {
  calls.push_back({static_cast<int>(page->call.load()), relay, page->tag.load(), page->scan.load()});
  return relay * 100 + value;
}

protocol::Request request(uint32_t tag, uint8_t operation, int first, int second = 0, uint16_t sources = 1) {
  protocol::Request out{tag, operation, static_cast<int8_t>(first), static_cast<int8_t>(second)};
  out.sources = sources;
  return out;
}

struct Batch {
  protocol::Readings header;
  std::vector<protocol::Reading> readings;
};

class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    page = &activity;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    const timeval timeout{10, 0};  // nothing here waits longer
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    exports.ea = fakeea;
    exports.sb = fakesb;
  }
  void TearDown() override {
    close(pair[0]);
    if (worker.joinable()) worker.join();
    close(pair[1]);
  }

  void send(const protocol::Request &r) { ASSERT_EQ(::send(pair[0], &r, sizeof r, 0), static_cast<ssize_t>(sizeof r)); }
  void sendscan(uint32_t tag, uint32_t scan, std::vector<int8_t> channels, uint64_t sweeps, uint64_t first = 0,
                int64_t start = 0, int64_t interval = 0, uint16_t sources = 1) {
    protocol::Plan plan;
    plan.scan = scan;
    plan.channels = static_cast<uint32_t>(channels.size());
    plan.start = start;
    plan.interval = interval;
    plan.sweeps = sweeps;
    plan.first = first;
    std::string packet;
    const protocol::Request r = request(tag, protocol::scan, 0, 0, sources);
    packet.append(reinterpret_cast<const char *>(&r), sizeof r);
    packet.append(reinterpret_cast<const char *>(&plan), sizeof plan);
    packet.append(reinterpret_cast<const char *>(channels.data()), channels.size());
    ASSERT_EQ(::send(pair[0], packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
  }
  void sendstop(uint32_t scan) {
    protocol::Stop stop;
    stop.scan = scan;
    ASSERT_EQ(::send(pair[0], &stop, sizeof stop, 0), static_cast<ssize_t>(sizeof stop));
  }
  // Starts the loop once everything is in its socket, so that it takes it all in at once.
  void start() {
    worker = std::thread([this] {
      WorkerLoop loop(pair[1], exports, activity);
      loop.run(stop);
    });
  }
  // Takes what the worker sent until `replies` replies and the last batch of a scan (when
  // `scans` is true) have come, then ends the worker by closing the channel.
  void collect(size_t replies, bool scans) {
    std::vector<unsigned char> packet(protocol::largestpacket);
    bool last = !scans;
    while (this->replies.size() < replies || !last) {
      const ssize_t got = recv(pair[0], packet.data(), packet.size(), 0);
      ASSERT_GT(got, 0) << "the worker sent nothing more";
      if (packet[0] == protocol::reply) {
        protocol::Reply reply;
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof reply));
        std::memcpy(&reply, packet.data(), sizeof reply);
        this->replies.push_back(reply);
      } else {
        ASSERT_EQ(packet[0], protocol::readings);
        Batch batch;
        std::memcpy(&batch.header, packet.data(), sizeof batch.header);
        ASSERT_EQ(static_cast<size_t>(got), sizeof batch.header + batch.header.count * sizeof(protocol::Reading));
        batch.readings.resize(batch.header.count);
        std::memcpy(batch.readings.data(), packet.data() + sizeof batch.header, batch.header.count * sizeof(protocol::Reading));
        last = batch.header.last != 0;
        batches.push_back(batch);
      }
    }
    shutdown(pair[0], SHUT_WR);
    worker.join();
  }
  std::vector<protocol::Reading> readings() const {
    std::vector<protocol::Reading> out;
    for (const Batch &batch : batches) out.insert(out.end(), batch.readings.begin(), batch.readings.end());
    return out;
  }

  int pair[2];
  lxtixor::Exports exports{};
  protocol::Activity activity;
  volatile sig_atomic_t stop = 0;
  std::thread worker;
  std::vector<protocol::Reply> replies;
  std::vector<Batch> batches;
};

constexpr int readop = protocol::readinput, relayop = protocol::setrelay;

TEST_F(Loop, RequestsInOrderAndTheScansReadingsOnePerRoundBetweenThem) {
  sendscan(1, 7, {0, 1}, 3);
  send(request(2, protocol::readinput, 1));
  send(request(3, protocol::readinput, 1));
  send(request(4, protocol::readinput, 1));
  send(request(5, protocol::setrelay, 2, 1));
  start();
  collect(5, true);
  const std::vector<Call> expected = {{readop, 0, 0, 7}, {readop, 1, 2, 0}, {readop, 1, 0, 7}, {readop, 1, 3, 0},
                                      {readop, 0, 0, 7}, {readop, 1, 4, 0}, {readop, 1, 0, 7}, {relayop, 2, 5, 0},
                                      {readop, 0, 0, 7}, {readop, 1, 0, 7}};
  EXPECT_EQ(calls, expected);
  ASSERT_EQ(replies.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(replies[i].tag, i + 1);
  EXPECT_EQ(replies[0].value, 0) << "a scan's request is answered when it begins";
  EXPECT_EQ(replies[1].value, 102);
  EXPECT_EQ(replies[4].value, 201);
  const std::vector<protocol::Reading> got = readings();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(batches.front().header.first, 0u);
  EXPECT_EQ(batches.front().header.scan, 7u);
  const int values[] = {101, 103, 105, 107, 109, 110};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i].value, values[i]) << "reading " << i;
  EXPECT_EQ(activity.call.load(), 0u) << "the page is cleared after each call";
}

TEST_F(Loop, AsManyRequestsAsSourcesWaitGoBeforeEachReading) {
  sendscan(1, 7, {0}, 4, 0, 0, 0, 3);
  for (uint32_t tag = 2; tag <= 5; ++tag) send(request(tag, protocol::readinput, 1, 0, 3));
  start();
  collect(5, true);
  std::string order;
  for (const Call &call : calls) order += call.scan != 0 ? 'S' : 'R';
  EXPECT_EQ(order, "RRSRRSSS") << "three sources wait: the scan has the turn of one of them";
}

TEST_F(Loop, AScanStoppedBeforeItBeganAndOneTakenUpWhereItWasLeft) {
  sendscan(1, 7, {0, 1}, 100);
  sendstop(7);
  sendscan(2, 8, {0, 1}, 3, 3);  // readings 3 to 5 of a scan that another worker began
  start();
  collect(2, true);
  const std::vector<Call> expected = {{readop, 1, 0, 8}, {readop, 0, 0, 8}, {readop, 1, 0, 8}};
  EXPECT_EQ(calls, expected) << "the stopped scan makes no reading";
  ASSERT_EQ(replies.size(), 2u) << "its request is answered all the same";
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].header.first, 3u);
  EXPECT_EQ(batches[0].header.count, 3u);
}

TEST_F(Loop, ATimedScanReadsNoSweepBeforeItIsDue) {
  const int64_t start = protocol::monotonic() + 20000000, interval = 10000000;
  sendscan(1, 7, {0, 1}, 3, 0, start, interval);
  this->start();
  collect(1, true);
  const std::vector<protocol::Reading> got = readings();
  ASSERT_EQ(got.size(), 6u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_GE(got[i].nanoseconds, start + static_cast<int64_t>(i / 2) * interval) << "reading " << i;
  }
  EXPECT_GE(batches.size(), 3u) << "each sweep is sent when the worker goes idle";
}

TEST_F(Loop, AMalformedPacketEndsTheWorker) {
  const char packet[5] = {};
  ASSERT_EQ(::send(pair[0], packet, sizeof packet, 0), 5);
  send(request(1, protocol::readinput, 0));
  start();
  worker.join();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
