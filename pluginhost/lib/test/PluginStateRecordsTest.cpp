/*
 * Writes the host's records to little-endian byte vectors and reads them back, checking that menus
 * survive the trip and that malformed bytes raise an IOException with a fixed text. Further tests
 * cover rules the records keep in memory: which differences IO states ignore, and which controls a
 * page accepts. The tests share no state beyond the bytesOf helper, which works for any type with
 * a suitable write method.
 */
#include "base/core/Exception.h"
#include "base/core/MemoryStreams.h"
#include "pluginhost/lib/ContextMenuInfo.h"
#include "pluginhost/lib/PluginIOState.h"
#include "pluginhost/lib/PluginMetadata.h"
#include "pluginhost/lib/RemoteControls.h"
#include "testing/plugin-format/TestPluginFormat.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

using base::core::SmartPtr;
using base::core::String;
using Bytes = std::vector<base::core::uint8>;

template <class Record> Bytes bytesOf(const Record& record) {
    Bytes bytes;
    base::core::VectorOutputStream out(&bytes, base::core::LittleEndian);
    record.write(out);
    return bytes;
}

TEST(PluginStateRecordsTest, AContextMenuOfEveryKindRoundTrips) {
    ContextMenuInfo menu;
    menu.mItems.push_back(SmartPtr<ContextMenuItemInfo>(new ActionContextMenuItemInfo(String("Learn"), true, 4)));
    menu.mItems.push_back(SmartPtr<ContextMenuItemInfo>(new SeparatorContextMenuItemInfo()));
    menu.mItems.push_back(SmartPtr<ContextMenuItemInfo>(new TitleContextMenuItemInfo(String("Cutoff"))));
    // The toggle comes last, so it reads correctly only if the reader consumed exactly the bytes
    // of the three items before it, including the separator without a title.
    menu.mItems.push_back(SmartPtr<ContextMenuItemInfo>(new ToggleContextMenuItemInfo(String("Lock"), false, 9, true)));
    const Bytes bytes = bytesOf(menu);
    base::core::VectorInputStream in(&bytes, base::core::LittleEndian);
    const SmartPtr<ContextMenuInfo> read = ContextMenuInfo::read(in);
    ASSERT_EQ(read->mItems.size(), 4u);
    EXPECT_EQ(read->mItems[3]->kind(), 1);
    const auto& toggle = static_cast<const ToggleContextMenuItemInfo&>(*read->mItems[3]);
    EXPECT_EQ(toggle.mTitle.toStdString(), "Lock");
    EXPECT_FALSE(toggle.mEnabled);
    EXPECT_EQ(toggle.mActionId, 9);
    EXPECT_TRUE(toggle.mChecked);
    // Writing the read menu again compares the fields of the other items too, which are not
    // checked one by one.
    EXPECT_EQ(bytesOf(*read), bytes);
}

TEST(PluginStateRecordsTest, MalformedInputIsRefusedWithItsText) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // Integers are little-endian and four bytes wide: in the second case 1, 0, 0, 0 is the item
    // count and 4, 0, 0, 0 the kind, and in the third four 0xff bytes are -1. In the first, the
    // eight zeros let the reader reach the flag at offset 8.
    const Case cases[] = {
        // An IO state whose has-note-input byte is 2.
        {{0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}, "Unexpected value for bool"},
        // A menu item of kind 4.
        {{1, 0, 0, 0, 4, 0, 0, 0}, "Unknown context menu item info kind"},
        // A negative bus count.
        {{0xff, 0xff, 0xff, 0xff}, "Invalid element count -1"},
    };
    for (const Case& c : cases) {
        base::core::VectorInputStream in(&c.bytes, base::core::LittleEndian);
        try {
            // The expected text also picks the reader: a message containing "menu" goes to the
            // menu reader, all others to the IO state reader. A new case has to fit this.
            if (std::string(c.message).find("menu") != std::string::npos) {
                ContextMenuInfo::read(in);
            } else {
                PluginIOState::read(in);
            }
            FAIL() << c.message;
        } catch (const base::core::IOException& e) {
            EXPECT_EQ(e.getMessage().toStdString(), c.message);
        }
    }
}

TEST(PluginStateRecordsTest, IoStatesCompareLayoutsNotNamesOrLatency) {
    PluginIOState a;
    PluginIOState b;
    a.mInputs.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String("In"), 0, 2)));
    b.mInputs.push_back(SmartPtr<PluginAudioBus>(new PluginAudioBus(String("Main"), 0, 2)));
    b.mLatency = 64;
    EXPECT_TRUE(a.equals(b));
    // A third channel on one side is a layout difference, unlike the names and the latency above.
    b.mInputs[0]->mChannels.push_back(2);
    EXPECT_FALSE(a.equals(b));
    EXPECT_EQ(PluginIOState::channelCount(b.mInputs), 3);
}

TEST(PluginStateRecordsTest, APageKeepsOneControlPerValidSlot) {
    RemoteControlsPage page(String("Main"));
    // The first argument is the slot, the second the parameter id. Slot 2 is offered twice and
    // keeps the first control, parameter 10; slot 9 is out of range and dropped without an error.
    page.addControl(SmartPtr<RemoteControl>(new RemoteControl(2, 10)));
    page.addControl(SmartPtr<RemoteControl>(new RemoteControl(2, 11)));
    page.addControl(SmartPtr<RemoteControl>(new RemoteControl(9, 12)));
    ASSERT_EQ(page.mControls.size(), 1u);
    EXPECT_EQ(page.findControl(2)->mParameterId, 10);
    EXPECT_EQ(page.findControl(9), nullptr);
}

TEST(PluginStateRecordsTest, MetadataWithoutKindsWritesTheAudioEffectKind) {
    const PluginMetadata metadata(String("V"), String("N"), TestPluginApi::instance(), String("id"), String("1"),
                                  String("Fx"), {});
    const Bytes bytes = bytesOf(metadata);
    ASSERT_GE(bytes.size(), 8u);
    // An empty kind list is not written as a count of 0. The last eight bytes are a count of 1
    // followed by one kind with the value 0.
    const Bytes tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace engine
