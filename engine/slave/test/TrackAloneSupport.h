#pragma once

// A plain track (active, on the arrangement, every note channel, a strip of its own) and its publication as the
// only track of a running group root, for the tests that run one track's node block by block.

#include "engine/slave/model/device/DeviceChainNode.h"
#include "engine/slave/model/track/Track.h"
#include "engine/slave/model/track/TrackGroup.h"
#include "engine/slave/model/track/TrackGroupNode.h"
#include "engine/slave/model/track/TrackNode.h"
#include "engine/slave/test/EngineObjectsTestSupport.h"
#include "engine/slave/test/MixerTestSupport.h"

namespace vnl::core::test {

/// A track with a strip of `volume` and `pan`, unmuted, and nothing else.
inline SmartPtr<Track> plainTrack(double volume, double pan) {
    auto track = make<Track>();
    track->ChannelBase::setActive(true);
    track->TrackBase::setIsArrangementActive(true);
    track->ChannelBase::setFilterNoteChannel(-1);
    track->ChannelBase::setOverrideNoteChannel(-1);
    storeMember(track->getMixerRelationship(), makeStrip(volume, pan, false).get());
    return track;
}

/// `track` published as the only track of `world`'s group root: the group (kept alive by the caller) and the
/// track's node, outside any document.
struct TrackAlone {
    SmartPtr<TrackGroup> group;
    TrackNode* node = nullptr;
    DeviceChainNode* chainNode = nullptr;
};

inline TrackAlone publishAlone(TestWorld& world, Track* track) {
    TrackAlone alone;
    alone.group = make<TrackGroup>();
    alone.group->ChannelBase::setActive(true);
    alone.group->TrackGroupBase::insertOwnedMainTrack(track, 0);
    world.setRoot(alone.group.get());
    static_cast<TrackGroupNode*>(world.mRootNode)->buildChildren(true);
    alone.node = static_cast<TrackNode*>(track->getNode());
    alone.node->attachDocument(nullptr);
    world.mRootNode->updateProcessCallback();
    alone.chainNode = alone.node->deviceChainNode();
    return alone;
}

} // namespace vnl::core::test
