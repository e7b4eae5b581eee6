// A file loaded by the utility's own loader on a virtual PC, as the flash
// update loads it (a configuration file as the configuration run does), for
// the tests that hold omftool's files against the utility.
#pragma once

#include <optional>
#include <string>

#include "bapi/api.h"
#include "bapi/discovery.h"
#include "core/options.h"
#include "core/run.h"
#include "formats/update_checks.h"
#include "lib/omf.h"
#include "modules/module_update.h"
#include "platform/board_services.h"
#include "platform/phys_memory.h"
#include "support/test_machine.h"
#include "update/loader.h"

namespace test {

struct UtilityLoad {
  std::optional<vpc::Ending> ending;  // nullopt: the loader accepted the file
  omf::Bytes image;                   // the FileSize bytes in the work area, once accepted
};

inline UtilityLoad LoadWithTheUtility(const std::string& name, const omf::Bytes& stored,
                                      const vpc::BoardConfig& config = {}) {
  TestMachine tm(config);
  tm.Call([](::Run& run) {
    QueryBoard(run);
    PlaceWorkAreas(run);
    EnterFlatMode(run);
  });
  tm.run().OptionFlags = opt::FileNamed | opt::Y;
  tm.dir().Write(name, stored);
  const bool config_file = name.find(".ENC") == std::string::npos &&
                           stored.size() > hdr::OmfUpdateArea && IsConfigurationFile(stored.data());
  uint8_t* header = config_file ? tm.run().ConfigHeader : tm.run().UpdateHeader;
  const uint32_t area = config_file ? tm.run().WorkArea9M : tm.run().WorkArea5M;
  UtilityLoad load;
  load.ending = tm.Call([&](::Run& run) {
    run.UpdateFileName = name.c_str();
    LoadUpdateFile(run, name.c_str(), header, area);
  });
  if (!load.ending) load.image = tm.Get(area, FileSizeOf(header));
  return load;
}

// Whether the configuration run takes a configuration file whole: its
// loader accepts it and warns of no CMOS loss.
inline bool ConfigurationRunTakes(const std::string& name, const omf::Bytes& stored) {
  TestMachine tm;
  tm.Call([](::Run& run) {
    QueryBoard(run);
    PlaceWorkAreas(run);
    EnterFlatMode(run);
    DiscoverApi(run);
  });
  tm.run().OptionFlags = opt::FileNamed | opt::Y;
  tm.dir().Write(name, stored);
  const std::optional<vpc::Ending> ending = tm.Call([&](::Run& run) {
    run.UpdateFileName = name.c_str();
    run.ConfigRun = true;
    ReadUpdateHeader(run, run.ConfigHeader, name.c_str());  // the run's check reads it first
    LoadConfigFile(run);
  });
  return !ending && tm.run().CmosInvalidateRequest == 0;
}

// A module file loaded and taken through the module update's own checks on
// the default board: what the utility printed, or nullopt when the update
// built its image.
inline std::optional<std::string> ModuleUpdateRefuses(const std::string& name,
                                                      const omf::Bytes& stored) {
  TestMachine tm;
  tm.Call([](::Run& run) {
    QueryBoard(run);
    PlaceWorkAreas(run);
    DiscoverApi(run);
    run.ImageSize = QueryServiceSize(run, kTagReadFlash);
    ReadInstalledBios(run, kImageLimitReading);
  });
  tm.run().OptionFlags = opt::FileNamed | opt::Y;
  tm.dir().Write(name, stored);
  const size_t before = tm.out().size();
  int result = -1;
  const std::optional<vpc::Ending> ending = tm.Call([&](::Run& run) {
    run.UpdateFileName = name.c_str();
    LoadUpdateFile(run, name.c_str(), run.UpdateHeader, run.WorkArea5M);
    result = ModuleUpdate(run);
  });
  if (!ending && result == 0) return std::nullopt;
  return tm.out().substr(before);
}

}  // namespace test
