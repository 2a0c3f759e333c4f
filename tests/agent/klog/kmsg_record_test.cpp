/*
 * Checks the parser for /dev/kmsg records and the loop that reads them from the device. The parser
 * gets fixed records and a given boot time; the loop runs against the live device where it can be
 * opened, and feeds what it delivers to the same parser.
 */
#include "agent/klog/kmsg_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace agent::klog {
namespace {

TEST(ParseKmsgRecord, CapturedRecords) {
  const int64_t boot = 1797336982;
  struct Case {
    std::string record;
    std::optional<std::string> message;
    int64_t time = 0;
  };
  // The third comma field is microseconds since boot, cut down to whole seconds: 5123456 gives
  // boot + 5 and 3600999999 gives boot + 3600. The text runs from the first semicolon to the line
  // end, so later semicolons stay and the indented lines are left out. The NUL case passes its
  // length of 19, as a plain literal would stop at the NUL.
  const Case cases[] = {
      {"6,1234,5123456,-;usb 1-1: new high-speed USB device number 2 using xhci_hcd\n SUBSYSTEM=usb\n DEVICE=c189:1\n",
       "usb 1-1: new high-speed USB device number 2 using xhci_hcd", boot + 5},
      {"3,88,0,-;EXT4-fs error (device sda1): ext4_find_entry:1455: inode #2\n", "EXT4-fs error (device sda1): "
       "ext4_find_entry:1455: inode #2", boot},
      {"4,90,3600999999,c;Out of memory: Killed process 4242 (java)\n", "Out of memory: Killed process 4242 (java)",
       boot + 3600},
      {"12,91,2000000;no flags field\n", "no flags field", boot + 2},
      {"6,92,1000000,-,caller=T1;extra prefix fields\n", "extra prefix fields", boot + 1},
      {"6,93,7,-;\n", "", boot},
      {"6,94,7,-;text with \\x0a escape and a ; inside\n", "text with \\x0a escape and a ; inside", boot},
      {"6,1234;missing microseconds\n", std::nullopt},
      {"x,1,2,-;bad priority\n", std::nullopt},
      {"6,1,-5,-;negative time\n", std::nullopt},
      {"6,1,99999999999999999999999,-;overflow\n", std::nullopt},
      {"no separator at all", std::nullopt},
      {"", std::nullopt},
      {std::string("6,1,2,-;nul\0inside\n", 19), std::string("nul\0inside", 10), boot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    auto got = ParseKmsgRecord(c.record, boot);
    ASSERT_EQ(got.has_value(), c.message.has_value());
    if (!got) continue;
    EXPECT_EQ(got->message, *c.message);
    EXPECT_EQ(got->timeStamp, c.time);
    EXPECT_EQ(got->facility, "kernel");
  }
}

// The live device, where this host lets us read it: its records parse.
TEST(FollowKmsg, LiveDevice) {
  const int fd = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
  if (fd < 0) GTEST_SKIP() << "/dev/kmsg not readable here";
  ::close(fd);
  // Plain ints are enough, because only the reader thread changes them and they are compared after
  // the join.
  int records = 0, parsed = 0;
  std::stop_source stop;
  // The lambda takes no stop token, so the loop ends through the separate stop source, which the
  // callback can also trigger after 20 records.
  std::jthread reader([&] {
    auto st = FollowKmsg("/dev/kmsg", stop.get_token(), [&](std::string_view record) {
      ++records;
      // Boot time 0 will do here, since only the success of the parse is counted.
      if (ParseKmsgRecord(record, 0)) ++parsed;
      if (records >= 20) stop.request_stop();
    });
    EXPECT_TRUE(st.ok()) << st.error();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.request_stop();  // also ends a device that holds fewer records
  reader.join();
  EXPECT_EQ(parsed, records);
}

TEST(FollowKmsg, MissingDeviceFails) { EXPECT_FALSE(FollowKmsg("/no/such/kmsg", {}, [](std::string_view) {}).ok()); }

}  // namespace
}  // namespace agent::klog
