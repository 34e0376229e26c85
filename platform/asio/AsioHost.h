#pragma once

// Aims: the host layer of the ASIO driver model: the process-wide driver list, the one current driver and the
// host functions the engine calls on it.
//
// Notes:
// - As in the driver model there is one current driver per process. Every host function answers ASE_NotPresent
//   when there is none.
// - asioInit asks the current driver to initialise; when it refuses, the driver is released, nothing is current
//   and the answer is ASE_NotPresent (the driver's reason is in the info record).
// - A driver library stays loaded once loaded, so a driver's code never disappears under a callback.
// - Not synchronised: the host functions run on the model thread, one device at a time.

#include "platform/asio/AsioDriverList.h"

namespace platform::asio {

/// The process's driver list, read from the registry on first use.
AsioDriverList& asioDriverList();
/// Releases every instantiated driver and reads the registry again (after the registry file changed).
void asioReloadDriverList();
/// The index of the current driver in the list, or -1.
int32 asioCurrentDriverIndex();
/// The current driver, or null.
AsioDriver* asioCurrentDriver();
/// Instantiates entry `index` (loading its library) and makes it current; false, with nothing current, when the
/// library or its entry point is missing or it makes no driver for the class id.
bool asioInstantiateDriver(int32 index);
/// Releases the current driver's object; nothing is current afterwards.
void asioRemoveCurrentDriver();

AsioError asioInit(AsioDriverInfo& info);
/// Releases the current driver (asioRemoveCurrentDriver); ASE_OK.
AsioError asioExit();
AsioError asioStart();
AsioError asioStop();
AsioError asioGetChannels(int32& inputs, int32& outputs);
AsioError asioGetLatencies(int32& input, int32& output);
AsioError asioGetBufferSize(int32& minimum, int32& maximum, int32& preferred, int32& granularity);
AsioError asioCanSampleRate(double rate);
AsioError asioGetSampleRate(double& rate);
AsioError asioSetSampleRate(double rate);
AsioError asioGetClockSources(AsioClockSource* sources, int32& count);
AsioError asioGetSamplePosition(int64& position, int64& timeStampNanos);
AsioError asioGetChannelInfo(AsioChannelInfo& info);
AsioError asioCreateBuffers(AsioBufferInfo* infos, int32 count, int32 bufferSize, const AsioCallbacks* callbacks);
AsioError asioDisposeBuffers();
AsioError asioControlPanel();
AsioError asioOutputReady();
/// The current driver's name (at most 31 characters), or empty.
std::string asioCurrentDriverName();

} // namespace platform::asio
