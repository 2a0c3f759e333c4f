// Checks the bytes the generated messages put on the wire against field numbers and wire
// types decoded by a reader written here, independent of the protobuf library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "name_node.pb.h"
#include "skywatch3.pb.h"

namespace {

// Values are the low three bits of a field key. The group types 3 and 4 are left out, so Walk
// reports them as unexpected.
enum WireType : int { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// One decoded field. wire_type tells whether varint or bytes holds the payload; its default of -1
// matches no real type.
struct Field {
  int number = 0;
  int wire_type = -1;
  uint64_t varint = 0;  // kVarint and the raw bits of kFixed64/kFixed32
  std::string bytes;    // kLen
};

// Reads seven bits per byte, lowest group first, until a byte has its top bit clear. For AC 02
// that is 44 + (2 << 7) = 300. pos moves past the bytes read; the result is false when the input
// ends early or ten bytes pass without a final one.
bool ReadVarint(const std::string& in, size_t& pos, uint64_t& out) {
  out = 0;
  for (int shift = 0; shift < 64 && pos < in.size(); shift += 7) {
    auto b = static_cast<uint8_t>(in[pos++]);
    out |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// Walks one message level; fails the test on any malformed byte.
std::vector<Field> Walk(const std::string& in) {
  // Fields keep their wire order and repeats. A nested message stays as raw bytes, which the
  // caller passes to Walk again. ADD_FAILURE does not stop the test, so after an error that ends
  // the walk the caller gets the fields read so far.
  std::vector<Field> fields;
  size_t pos = 0;
  while (pos < in.size()) {
    uint64_t key = 0;
    if (!ReadVarint(in, pos, key)) {
      ADD_FAILURE() << "truncated key at " << pos;
      return fields;
    }
    Field f;
    // The key packs number and type: 0x58 is 88, giving field 11 (88 >> 3) and type 0 (88 & 7), a
    // varint.
    f.number = static_cast<int>(key >> 3);
    f.wire_type = static_cast<int>(key & 7);
    switch (f.wire_type) {
      case kVarint:
        if (!ReadVarint(in, pos, f.varint)) ADD_FAILURE() << "truncated varint";
        break;
      case kFixed64:
      case kFixed32: {
        size_t n = f.wire_type == kFixed64 ? 8 : 4;
        if (pos + n > in.size()) {
          ADD_FAILURE() << "truncated fixed field";
          return fields;
        }
        // Fixed fields are little-endian on the wire; shifting byte i by 8 * i gives the same
        // result on any host.
        for (size_t i = 0; i < n; ++i) f.varint |= static_cast<uint64_t>(static_cast<uint8_t>(in[pos + i])) << (8 * i);
        pos += n;
        break;
      }
      case kLen: {
        uint64_t len = 0;
        // The length is checked against the remaining input first, since substr would quietly
        // return a shorter string.
        if (!ReadVarint(in, pos, len) || pos + len > in.size()) {
          ADD_FAILURE() << "bad length";
          return fields;
        }
        f.bytes = in.substr(pos, len);
        pos += len;
        break;
      }
      default:
        ADD_FAILURE() << "unexpected wire type " << f.wire_type;
        return fields;
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// Comparing this list in one go checks which fields are present, how often and in what order. The
// tests assert it before indexing into the fields.
std::vector<int> Numbers(const std::vector<Field>& fields) {
  std::vector<int> out;
  for (const auto& f : fields) out.push_back(f.number);
  return out;
}

double AsDouble(uint64_t bits) {
  double d;
  // Copying the bytes reinterprets the bits; a cast would convert the integer's numeric value
  // instead.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Checks number and type as well as content, because a field of another type has empty bytes and
// could match an empty string.
void ExpectString(const Field& f, int number, const std::string& want) {
  EXPECT_EQ(f.number, number);
  EXPECT_EQ(f.wire_type, kLen) << "field " << number;
  EXPECT_EQ(f.bytes, want) << "field " << number;
}

void ExpectVarint(const Field& f, int number, uint64_t want) {
  EXPECT_EQ(f.number, number);
  EXPECT_EQ(f.wire_type, kVarint) << "field " << number;
  EXPECT_EQ(f.varint, want) << "field " << number;
}

TEST(WireFormat, TransferRequestFieldsAndOmittedDefaults) {
  skywatch3::TransferRequest req;
  req.set_sessionid("0f8c2b1e-4d3a-4c5b-9e7f-1a2b3c4d5e6f");
  req.set_ip("127.0.0.2");
  req.set_token("abcdefghij");
  auto* full = req.add_metricvalues();
  full->set_metric("cpu.idle");
  full->set_endpoint("127.0.0.2");
  full->set_tags("core=0,kind=x");
  full->set_value(97.5);
  full->set_timestamp(1700000000);
  full->set_metrictype("GAUGE");
  full->set_frequency(60);
  auto* zero = req.add_metricvalues();
  zero->set_metric("mem.swap");
  zero->set_endpoint("127.0.0.2");
  zero->set_value(0.0);
  zero->set_timestamp(1700000001);
  zero->set_metrictype("GAUGE");
  zero->set_frequency(10);

  std::string bytes;
  ASSERT_TRUE(req.SerializeToString(&bytes));
  auto top = Walk(bytes);
  // Field 3 appears twice, once per metric value, and the token follows as field 4.
  ASSERT_EQ(Numbers(top), (std::vector<int>{1, 2, 3, 3, 4}));
  ExpectString(top[0], 1, "0f8c2b1e-4d3a-4c5b-9e7f-1a2b3c4d5e6f");
  ExpectString(top[1], 2, "127.0.0.2");
  EXPECT_EQ(top[2].wire_type, kLen);
  EXPECT_EQ(top[3].wire_type, kLen);
  ExpectString(top[4], 4, "abcdefghij");

  auto v1 = Walk(top[2].bytes);
  // Inside a metric value the numbering starts at 4, for the metric name.
  ASSERT_EQ(Numbers(v1), (std::vector<int>{4, 5, 6, 7, 8, 9, 10}));
  ExpectString(v1[0], 4, "cpu.idle");
  ExpectString(v1[1], 5, "127.0.0.2");
  ExpectString(v1[2], 6, "core=0,kind=x");
  EXPECT_EQ(v1[3].wire_type, kFixed64);
  // 97.5 has an exact binary form, so plain equality is right here.
  EXPECT_EQ(AsDouble(v1[3].varint), 97.5);
  ExpectVarint(v1[4], 8, 1700000000);
  ExpectString(v1[5], 9, "GAUGE");
  ExpectVarint(v1[6], 10, 60);

  // Zero value and empty tags leave no trace on the wire.
  auto v2 = Walk(top[3].bytes);
  // Against the first value, 6 (tags) and 7 (value) are missing, so the timestamp moves from index
  // 4 to index 2.
  ASSERT_EQ(Numbers(v2), (std::vector<int>{4, 5, 8, 9, 10}));
  ExpectString(v2[0], 4, "mem.swap");
  ExpectVarint(v2[2], 8, 1700000001);
  ExpectVarint(v2[4], 10, 10);

  // A receiver still sees the omitted fields, as their defaults.
  skywatch3::TransferRequest back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  ASSERT_EQ(back.metricvalues_size(), 2);
  EXPECT_EQ(back.metricvalues(1).value(), 0.0);
  EXPECT_EQ(back.metricvalues(1).tags(), "");
  EXPECT_EQ(back.metricvalues(0).tags(), "core=0,kind=x");
}

TEST(WireFormat, TransferStringRequestCarriesValueAsText) {
  skywatch3::TransferStringRequest req;
  req.set_sessionid("s");
  auto* v = req.add_metricvalues();
  v->set_metric("app.state");
  v->set_tags("a=b");
  v->set_value("degraded");
  v->set_timestamp(5);
  std::string bytes;
  ASSERT_TRUE(req.SerializeToString(&bytes));
  auto top = Walk(bytes);
  ASSERT_EQ(Numbers(top), (std::vector<int>{1, 3}));
  auto fields = Walk(top[1].bytes);
  // Field 7 holds a double in TransferRequest but is length-delimited text here. Field 5 is absent
  // because no endpoint was set.
  ASSERT_EQ(Numbers(fields), (std::vector<int>{4, 6, 7, 8}));
  ExpectString(fields[2], 7, "degraded");
  ExpectVarint(fields[3], 8, 5);
}

TEST(WireFormat, HeartbeatAliveRequestFieldNumbers) {
  skywatch3::HeartbeatAliveRequest req;
  req.set_ip("127.0.0.2");
  req.set_sessionid("sid");
  req.set_timestamp(1700000000);
  req.set_count(1);
  std::string bytes;
  ASSERT_TRUE(req.SerializeToString(&bytes));
  auto f = Walk(bytes);
  // Compare HeartbeatAliveResponse, where the count is field 2 rather than 4.
  ASSERT_EQ(Numbers(f), (std::vector<int>{1, 2, 3, 4}));
  ExpectString(f[0], 1, "127.0.0.2");
  ExpectString(f[1], 2, "sid");
  ExpectVarint(f[2], 3, 1700000000);
  ExpectVarint(f[3], 4, 1);
}

TEST(WireFormat, ResponsesParsedFromServerBytes) {
  // Total=3, Invalid=1, Latency=300 (two-byte varint), Message="ok", SessionId="ab".
  const std::string bytes(
      "\x58\x03\x60\x01\x68\xac\x02\x72\x02ok\x7a\x02"
      "ab",
      15);
  // The keys 58, 60, 68, 72 and 7A stand for fields 11 to 15. The literal is split before "ab"
  // because a and b are hex digits and would otherwise be read as part of the \x02 escape.
  skywatch3::TransferResponse resp;
  ASSERT_TRUE(resp.ParseFromString(bytes));
  EXPECT_EQ(resp.total(), 3);
  EXPECT_EQ(resp.invalid(), 1);
  EXPECT_EQ(resp.latency(), 300);
  EXPECT_EQ(resp.message(), "ok");
  EXPECT_EQ(resp.sessionid(), "ab");

  // Both response types must use the same field numbers, so the same bytes serve again.
  skywatch3::TransferStringResponse sresp;
  ASSERT_TRUE(sresp.ParseFromString(bytes));
  EXPECT_EQ(sresp.latency(), 300);
  EXPECT_EQ(sresp.sessionid(), "ab");

  // HeartbeatAliveResponse: Ip="h", Count=7, TimeStamp=9.
  skywatch3::HeartbeatAliveResponse hb;
  // Keys 0A, 10 and 18 are fields 1, 2 and 3. No split is needed after \x01, as h is not a hex
  // digit.
  ASSERT_TRUE(hb.ParseFromString(std::string("\x0a\x01h\x10\x07\x18\x09", 7)));
  EXPECT_EQ(hb.ip(), "h");
  EXPECT_EQ(hb.count(), 7);
  EXPECT_EQ(hb.timestamp(), 9);
}

TEST(WireFormat, NameNodeContentNeedsIpAndPort) {
  // ip="10.0.0.1" (field 1), port=8433 (field 10, varint).
  const std::string ip_only(
      "\x0a\x08"
      "10.0.0.1",
      10);
  // 50 is field 10 as a varint; F1 41 decodes to 113 + (65 << 7) = 8433.
  const std::string with_port = ip_only + std::string("\x50\xf1\x41", 3);
  skywatch3::NameNodeContent node;
  // Parsing fails when a required field is missing, even though the bytes themselves are well
  // formed.
  EXPECT_FALSE(node.ParseFromString(ip_only));
  ASSERT_TRUE(node.ParseFromString(with_port));
  EXPECT_EQ(node.ip(), "10.0.0.1");
  EXPECT_EQ(node.port(), 8433u);
  // ParseFromString clears the message first, so the ip left from the previous parse does not
  // count.
  EXPECT_FALSE(node.ParseFromString(std::string("\x50\xf1\x41", 3)));

  // The optional field 20 rides along as raw bytes.
  ASSERT_TRUE(node.ParseFromString(with_port + std::string("\xa2\x01\x02xy", 5)));
  // The key itself takes two bytes here: A2 01 is 34 + 128 = 162, which is field 20 with type 2.
  EXPECT_EQ(node.reserved(), "xy");
}

}  // namespace
