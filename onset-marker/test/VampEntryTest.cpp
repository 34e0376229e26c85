// The built module as a host loads it: its one export and the descriptor behind it.

#include "onset-marker/test/TestSignals.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <vamp/vamp.h>

#include <vector>

namespace {

class VampEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept mapped after dlclose: the base library's log streams live as long as the image that made them.
        mModule = dlopen(ONSET_MARKER_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(mModule, nullptr) << dlerror();
        mEntry = reinterpret_cast<VampGetPluginDescriptorFunction>(dlsym(mModule, "vampGetPluginDescriptor"));
        ASSERT_NE(mEntry, nullptr);
    }
    void TearDown() override {
        if (mModule != nullptr) {
            dlclose(mModule);
        }
    }

    void* mModule = nullptr;
    VampGetPluginDescriptorFunction mEntry = nullptr;
};

TEST_F(VampEntryTest, OffersOnePluginToHostsOfAnyApiButZero) {
    EXPECT_EQ(mEntry(0, 0), nullptr);
    EXPECT_EQ(mEntry(2, 1), nullptr);
    EXPECT_EQ(mEntry(1, 0), mEntry(2, 0));

    const VampPluginDescriptor* descriptor = mEntry(2, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->vampApiVersion, 2u);
    EXPECT_STREQ(descriptor->identifier, "OnsetMarker");
    EXPECT_STREQ(descriptor->name, "Onset Marker");
    EXPECT_STREQ(descriptor->description, "Detect transients");
    EXPECT_EQ(descriptor->pluginVersion, 2);
    ASSERT_EQ(descriptor->parameterCount, 2u);
    EXPECT_STREQ(descriptor->parameters[0]->identifier, "RaiseThreshold");
    EXPECT_STREQ(descriptor->parameters[1]->identifier, "NoiseFloor");
    EXPECT_EQ(descriptor->programCount, 0u);
    EXPECT_EQ(descriptor->inputDomain, vampTimeDomain);
}

TEST_F(VampEntryTest, ExportsNothingButTheEntryPoint) {
    // The plug-in class and the SDK adapter stay inside the module.
    EXPECT_EQ(dlsym(mModule, "_ZN11onsetmarker11OnsetMarkerC1Ef"), nullptr);
    EXPECT_EQ(dlsym(mModule, "_ZN4Vamp17PluginAdapterBase13getDescriptorEv"), nullptr);
}

TEST_F(VampEntryTest, RunsThroughTheCInterface) {
    const VampPluginDescriptor* descriptor = mEntry(2, 0);
    ASSERT_NE(descriptor, nullptr);
    VampPluginHandle plugin = descriptor->instantiate(descriptor, 44100.0f);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(descriptor->getOutputCount(plugin), 1u);
    EXPECT_EQ(descriptor->initialise(plugin, 2, 512, 512), 0);
    ASSERT_EQ(descriptor->initialise(plugin, 1, 32768, 32768), 1);

    std::vector<float> block(32768, 0.0f);
    onsetmarker::test::addClick(block, 20000, 0.8f);
    const float* channels[] = {block.data()};
    // The block's click comes out only once the block after it, or the end, is known.
    VampFeatureList* first = descriptor->process(plugin, channels, 0, 0);
    if (first != nullptr) {
        EXPECT_EQ(first[0].featureCount, 0u);
        descriptor->releaseFeatureSet(first);
    }
    VampFeatureList* rest = descriptor->getRemainingFeatures(plugin);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest[0].featureCount, 1u);
    descriptor->releaseFeatureSet(rest);
    descriptor->cleanup(plugin);
}

} // namespace
