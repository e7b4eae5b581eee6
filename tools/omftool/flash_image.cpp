// flash and modules: flash content built from a layout of areas, and the
// module chain of a flash image or update file as the utility walks it.

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli.h"
#include "lib/file_io.h"
#include "lib/flash_layout.h"
#include "lib/hex_text.h"
#include "lib/inspect.h"
#include "lib/module_listing.h"

namespace omftool {
namespace {

using omf::Hex;

// These are the same six values for which FileTypeMeaning in inspect_verbs.cpp gives something
// other than "not accepted"; a new file type has to be added in both places.
bool AcceptedFileType(uint8_t t) {
  return t == kFileTypeOrdinary || t == kFileTypeC1 || t == kFileTypeD1 || t == kFileTypeD2 ||
         t == kFileTypeD3 || t == kFileTypeD4;
}

// The image the utility would walk, and the ImageSize it would lay the
// segments on: an update file as its reader delivers it, or flash content
// under a blank header.
struct Walked {
  // For flash content this is longer than the stored bytes by the header that ImageOfFlash adds,
  // so module offsets count from the image's start and not from the input's.
  omf::Bytes image;
  // Usually the size of the image, but --image-size can set it to something else, so it must not
  // be used as a bound for reading the image.
  uint32_t image_size = 0;
  bool update_file = false;
};

// Without --flash the input is first tried as an update file, and whatever does not qualify is
// taken as flash content without an error. With --flash the first step is skipped, so --name and
// the key options have no effect.
Walked ImageOf(const Options& o, const omf::Bytes& stored) {
  const std::string& path = o.positional[0];
  Walked w;
  if (!o.Has("flash")) {
    const omf::Description d = omf::Describe(stored, UtilityName(o, path), CurrentKey(o));
    // All four tests must hold. Raw flash content may yield header fields by chance, but then
    // FileSize would also have to equal the plain length and the type byte be an accepted one. An
    // incomplete plain form is not walked as an update file, because modules near its end could be
    // absent.
    if (d.has_header && d.plain_complete && d.header.FileSize == d.plain.size() &&
        AcceptedFileType(d.header.FileType)) {
      w.image = d.plain;
      w.image_size = d.header.FileSize;
      w.update_file = true;
    }
  }
  if (!w.update_file) {
    w.image = omf::ImageOfFlash(stored);
    w.image_size = static_cast<uint32_t>(w.image.size());
  }
  // The override comes last so that it wins for both forms. It changes only the size used to lay
  // out the segments; the image bytes stay as they are.
  if (auto size = Number<uint32_t>(o, "image-size")) w.image_size = *size;
  return w;
}

// Unlike the table, the JSON form lists every module of the listing, including those the table
// hides, and marks each with "shown".
nlohmann::json ListingJson(const std::string& path, const Walked& w, const omf::ModuleListing& l) {
  nlohmann::json j;
  j["file"] = path;
  j["form"] = w.update_file ? "update file" : "flash content";
  j["image_size"] = l.image_size;
  if (l.bcpsys_offset) {
    j["bcpsys"] = {{"offset", *l.bcpsys_offset},
                   {"first_link", l.first_link},
                   {"segment_kb", l.segment_kb},
                   {"segment_size", l.segment_size}};
  } else {
    // The key is present even without a block, as null, so a script can test it without first
    // checking that it exists.
    j["bcpsys"] = nullptr;
  }
  j["modules"] = nlohmann::json::array();
  for (const omf::ListedModule& m : l.modules) {
    const ModuleFields& h = m.header;
    // The class and version are built as strings because a bare char would go into the JSON as a
    // number. The braces make a string of three characters: '2', '.' and '1' give "2.1".
    nlohmann::json e = {{"offset", m.offset},
                        {"slot_end", m.SlotEnd()},
                        {"shown", m.shown},
                        {"class", std::string(1, h.ClassLetter())},
                        {"class_code", h.ClassCode},
                        {"sub_class", h.SubClass},
                        {"sub_class_from_top", m.sub_class_from_top},
                        {"device_id", h.DeviceId},
                        {"comp_algo", h.CompAlgo},
                        {"version", std::string{h.VersionMajor, '.', h.VersionMinor}},
                        {"header_length", h.HeaderLength},
                        {"data_length", h.DataLength},
                        {"max_length", h.MaxLength},
                        {"next_link", h.NextLink},
                        {"next_segment", h.NextSegment}};
    if (m.mas) {
      e["mas"] = {{"version", m.mas->MasVersion},
                  {"flags", m.mas->MasFlags},
                  {"data", m.mas->MasData},
                  {"length", m.mas->Length}};
    } else {
      // Null keeps a module without a MAS block apart from one whose MAS data is 0. The table
      // prints 0x00 for both.
      e["mas"] = nullptr;
    }
    j["modules"].push_back(e);
  }
  j["r_family"] = l.r_family;
  j["sectored"] = l.sectored;
  j["end"] = l.end;
  return j;
}

// The utility's table of installed modules, each row followed by where the
// module's header lies in the content and where its slot ends.
void PrintListing(const std::string& path, const Walked& w, const omf::ModuleListing& l) {
  std::printf("%s: %s, ImageSize %s\n", path.c_str(),
              w.update_file ? "update file" : "flash content", Hex(l.image_size, 0).c_str());
  // The lines below dereference bcpsys_offset, so they may run only when it has a value. The verb
  // still ends with exit code 0 in this case.
  if (!l.bcpsys_offset) {
    std::printf("No BCPSYS block: the utility finds no modules.\n");
    return;
  }
  std::printf("BCPSYS block at image offset %s: first link %s, segments of %u KB (%s bytes)\n",
              Hex(*l.bcpsys_offset, 6).c_str(), Hex(l.first_link, 8).c_str(), l.segment_kb,
              Hex(l.segment_size, 0).c_str());
  std::printf(
      "\nClassCode SubClass DeviceID CompAlgo Version  MAS-data Max Length   | Offset   | Slot "
      "end\n"
      "---------|--------|--------|--------|--------|--------|------------|----------|---------\n");
  // Hidden modules are counted while the rows are printed, so that the summary can explain a total
  // larger than the number of rows: with 5 modules walked and 2 hidden, the table has 3 rows.
  size_t hidden = 0;
  for (const omf::ListedModule& m : l.modules) {
    if (!m.shown) {
      ++hidden;
      continue;
    }
    const ModuleFields& h = m.header;
    std::printf(
        "  0x%04x |  0x%02x  |  0x%02x  |  0x%02x  |  %c.%c   |  0x%02x  |%6u Bytes | %s | %s\n",
        h.ClassCode, h.SubClass, h.DeviceId, h.CompAlgo, h.VersionMajor, h.VersionMinor,
        m.mas ? m.mas->MasData : 0, h.MaxLength, Hex(m.offset, 6).c_str(),
        Hex(m.SlotEnd(), 6).c_str());
  }
  std::printf("\n%zu module%s walked", l.modules.size(), l.modules.size() == 1 ? "" : "s");
  if (hidden != 0) std::printf(" (%zu of other classes, which the table leaves out)", hidden);
  std::printf("; %s.\n", l.end.c_str());
  std::printf("\"R\" modules of SubClass 3 to 6: %u%s\n", l.r_family,
              l.r_family == 1 ? " (a request for SubClass 3 to 6 falls back to SubClass 5)" : "");
}

// The layout is parsed first, so a malformed one is reported before the base file is read.
int CmdFlash(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Bytes text = omf::ReadFile(path);
  nlohmann::json layout;
  try {
    // The library's exception is turned into an omf::Error that names the layout file, because the
    // parser's own message knows only positions in the text.
    layout = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw omf::Error(path + ": not JSON: " + e.what());
  }
  std::optional<omf::Bytes> base;
  // Without --base this stays empty, which is how BuildFlash is told to start from fresh content.
  if (auto file = o.Get("base")) base = omf::ReadFile(*file);
  // The third argument is the directory of the layout file; it is an empty path when LAYOUT is a
  // bare file name.
  WriteOutput(o, omf::BuildFlash(layout, base, std::filesystem::path(path).parent_path()));
  return kExitOk;
}

// ImageOf settles which bytes are walked and on what size, ListModuleChain does the walk, and the
// two printers only format its result. A chain that ends early is therefore not a failure here:
// how it ended is part of the listing.
int CmdModules(const Options& o) {
  const std::string& path = o.positional[0];
  const Walked w = ImageOf(o, omf::ReadFile(path));
  const omf::ModuleListing listing = omf::ListModuleChain(w.image, w.image_size);
  if (o.Has("json"))
    std::printf("%s\n", ListingJson(path, w, listing).dump(2).c_str());
  else
    PrintListing(path, w, listing);
  return kExitOk;
}

}  // namespace

Verb FlashVerb() {
  return {"flash",
          "flash LAYOUT -o OUT",
          "build flash content from a JSON layout of areas",
          {OutputOption(), {"base", "FLASH", "build on this flash content instead of a fresh one"}},
          CmdFlash};
}

// The inner braces form one vector of this verb's own options, which Join puts before the shared
// key options. An option whose second value is nullptr is a flag and takes no value.
Verb ModulesVerb() {
  return {"modules", "modules FILE [--json]", "list the module chain as the utility walks it",
          Join({{{"json", nullptr, "machine-readable output"},
                 {"name", "NAME", "the name the utility opens the file by (default: FILE's own)"},
                 {"flash", nullptr, "FILE is flash content, not an update file"},
                 {"image-size", "N", "the ImageSize the segments are laid on"}},
                KeyOptions()}),
          CmdModules};
}

}  // namespace omftool
