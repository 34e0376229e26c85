// The document tells every plug-in host process when the application's window becomes active and inactive.

#include "engine/slave/model/VantelDocument.h"
#include "engine/slave/test/SchemaObjectsTestSupport.h"
#include "pluginhost/lib/PluginException.h"
#include "pluginhost/lib/PluginManager.h"
#include "pluginhost/lib/protocol/ProtocolMessages.h"

#include <gtest/gtest.h>

#include <vector>

namespace vnl::core {
namespace {

using base::core::int32;
using base::core::SmartPtr;
using base::core::String;

/// A host process that keeps the types of the requests it was sent; a dead one refuses them.
class RequestTypes : public engine::PluginHostProxy {
public:
    SmartPtr<engine::PluginHostReply> sendRequest(const SmartPtr<engine::PluginHostRequest>& request,
                                                  const SmartPtr<engine::PluginHostReplyHandler>&) override {
        if (mDead)
            throw engine::PluginException(String("The host has ended"));
        mTypes.push_back(dynamic_cast<const engine::protocol::ProtocolRequest&>(*request).getType());
        return nullptr;
    }
    void detachInstance(int32) override {}
    void shutdown() override {}
    bool mDead = false;
    std::vector<int32> mTypes;
};

class NoDevice : public engine::PluginHostProxyUser {
public:
    void onPluginHostDied(engine::PluginHostProxy&) override {}
};

// Fills the process-wide PluginManager with three recording hosts. Because that manager outlives
// each test, whatever SetUp installs has to be undone in TearDown.
class ApplicationActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory must be in place before the first getProxy call below, since that call is
        // what makes the proxies come from it.
        engine::PluginManager::getInstance().setRemoteProxyFactory(
            [this](engine::RemotePluginHostProxyProvider&, const engine::RemoteHostSpec&) {
                // The fixture keeps its own reference next to the one handed out, so a test can
                // read the recorded types and switch a host to dead.
                mProxies.push_back(new RequestTypes());
                return SmartPtr<engine::PluginHostProxy>(mProxies.back().get());
            });
        // Three different group names give three separate host processes; the test relies on this
        // when it indexes mProxies in creation order.
        for (const char* group : {"first", "second", "third"})
            engine::PluginManager::getInstance().getOrCreateRemoteProvider(1, false, String(group))->getProxy(mUser);
    }
    void TearDown() override {
        engine::PluginManager::getInstance().shutdownAllProxies();
        // The installed factory captures this fixture, so it is replaced by an empty one before
        // the fixture is destroyed.
        engine::PluginManager::getInstance().setRemoteProxyFactory({});
    }
    NoDevice mUser;
    std::vector<SmartPtr<RequestTypes>> mProxies;
};

TEST_F(ApplicationActivationTest, EveryHostProcessHearsOfActivationAndDeactivationInOrder) {
    SmartPtr<VantelDocument> document = test::makeCoreObject<VantelDocument>("vantel_document");
    // An assertion that ends the test, because the lines below index the vector directly.
    ASSERT_EQ(mProxies.size(), 3u);
    // A host that died meanwhile refuses; the hosts after it still hear.
    mProxies[1]->mDead = true;
    document->applicationHasBecomeActive();
    document->applicationWillBecomeInactive();
    // A second activation shows that the message is sent on each change and not just the first
    // time.
    document->applicationHasBecomeActive();
    const std::vector<int32> expected{engine::protocol::kActivateAppGUI, engine::protocol::kDeactivateAppGUI,
                                      engine::protocol::kActivateAppGUI};
    EXPECT_EQ(mProxies[0]->mTypes, expected);
    EXPECT_TRUE(mProxies[1]->mTypes.empty());
    EXPECT_EQ(mProxies[2]->mTypes, expected);
    // Pins the numeric values as well: the comparisons above use the same constants on both sides
    // and would still pass if these were renumbered.
    EXPECT_EQ(expected, (std::vector<int32>{12, 13, 12}));
}

} // namespace
} // namespace vnl::core
