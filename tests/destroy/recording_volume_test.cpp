// The recording volume changes only the calls it records: every other
// service reaches the volume as the volume gives it, not as the default that
// DosServices makes of other services.
#include <gtest/gtest.h>

#include "destroy/recording_volume.h"
#include "support/memory_volume.h"

namespace torsk::testing {
namespace {

TEST(RecordingVolume, PassesTheServicesItDoesNotRecordToTheVolume) {
    MemoryVolume volume;
    volume.addFile("C:\\WORK\\A.DAT", "abc");
    RecordingVolume recording(volume);
    volume.clearCalls();

    // A look-up is the volume's own, not a search made of findFirst.
    FindRecord record;
    ASSERT_EQ(recording.findEntry("C:\\WORK\\A.DAT", kAttrArchive, record), 0);
    EXPECT_STREQ(record.name, "A.DAT");
    EXPECT_EQ(volume.countCalls("findEntry"), 1);
    EXPECT_EQ(volume.countCalls("findFirst"), 0);

    // The root of the host is the volume's answer (the default knows none).
    EXPECT_TRUE(recording.isHostRoot("C:\\"));
    EXPECT_FALSE(recording.isHostRoot("C:\\WORK"));

    // The volume's random numbers, not a second generator of the wrapper.
    recording.seedRandom(1234);
    int throughTheRecording = recording.nextRandom();
    volume.seedRandom(1234);
    EXPECT_EQ(volume.nextRandom(), throughTheRecording);
    recording.seedRandom(1234);
    EXPECT_EQ(volume.nextRandom(), throughTheRecording);
}

}  // namespace
}  // namespace torsk::testing
