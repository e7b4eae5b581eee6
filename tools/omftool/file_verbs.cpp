// seal, pack, unpack, encrypt and decrypt: one file in, one file out, the
// input never changed.

#include <cstdio>
#include <filesystem>
#include <string>

#include "cli.h"
#include "lib/cipher.h"
#include "lib/file_io.h"
#include "lib/inspect.h"
#include "lib/packing.h"

namespace omftool {
namespace {

// The input is the plain file. Bytes that spell a run marker are part of
// it: only a file that is packed (its FileSize is what it expands to) or
// named as encrypted is refused.
void RequirePlainInput(const std::string& path, const omf::Bytes& data, const char* verb) {
  // Only the last path component is tested, so a directory whose name would count as encrypted
  // does not matter. The name decides before the content is looked at.
  if (omf::IsEncryptedName(std::filesystem::path(path).filename().string())) {
    throw omf::Error(path + ": the name marks an encrypted file; decrypt it before you " + verb +
                     " it");
  }
  if (omf::IsPackedUpdateFile(data)) {
    throw omf::Error(path + ": the file is packed; unpack it before you " + verb + " it");
  }
}

// Seal changes the buffer it is given, which is why this copy of the file is not const, unlike in
// the verbs below.
int CmdSeal(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "seal");
  omf::Seal(file, key);
  WriteOutput(o, file);
  return kExitOk;
}

int CmdPack(const Options& o) {
  const std::string& path = o.positional[0];
  // The upper bound is given explicitly because Number would otherwise allow the whole range of
  // size_t. ParseNumber accepts 0, so the next line has to refuse it; being a UsageError, that
  // refusal means exit code 2.
  const size_t min_run = Number<size_t>(o, "min-run", 0xFFFFFFFF).value_or(omf::kDefaultMinRun);
  if (min_run == 0) throw UsageError("--min-run must be at least 1");
  // Here the name of the output counts, not that of the input: a packed file stored under an
  // encrypted name would be decrypted by the utility and its run markers never expanded. The test
  // comes before any reading or writing.
  if (omf::IsEncryptedName(std::filesystem::path(o.Require("output")).filename().string())) {
    throw omf::Error("the utility never expands a file whose name contains .ENC");
  }
  const omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "pack");
  WriteOutput(o, omf::Pack(file, min_run));
  return kExitOk;
}

int CmdUnpack(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Bytes file = omf::ReadFile(path);
  // The name alone decides, as in the utility. The file has been read by now, so a read error is
  // reported ahead of this refusal.
  if (omf::IsEncryptedName(std::filesystem::path(path).filename().string())) {
    throw omf::Error(path + ": the utility decrypts this file rather than expanding it");
  }
  WriteOutput(o, omf::Unpack(file));
  return kExitOk;
}

int CmdEncrypt(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const std::string out = o.Require("output");
  const omf::Bytes file = omf::ReadFile(path);
  RequirePlainInput(path, file, "encrypt");
  // By the rule in the message, 4101 bytes are refused because 4101 modulo 4096 is 5, while 4096
  // (remainder 0) and 4104 (remainder 8) pass.
  if (!omf::UtilityCanDecrypt(file.size())) {
    throw omf::Error(path + ": " + std::to_string(file.size()) +
                     " bytes cannot be read back by the utility (an encrypted file needs at "
                     "least 8 bytes and a length that is not 1 to 7 modulo 4096)");
  }
  // This is a note and not an error, since the file can still be renamed. It goes to standard
  // error so that "-o -" leaves nothing but the encrypted bytes on standard output.
  if (!omf::IsEncryptedName(std::filesystem::path(out).filename().string())) {
    std::fprintf(stderr,
                 "omftool: note: the utility decrypts only files whose name contains .ENC\n");
  }
  WriteOutput(o, omf::Encrypt(file, key));
  return kExitOk;
}

// Decrypting a plain file, or with a key it was not encrypted with, gives
// bytes that are no update file: refused rather than written.
int CmdDecrypt(const Options& o) {
  const std::string& path = o.positional[0];
  const omf::Key key = CurrentKey(o);
  const omf::Bytes file = omf::ReadFile(path);
  if (omf::IsPlainUpdateFile(file)) {
    throw omf::Error(path + ": the file is a plain update file (its FileSize is its length and " +
                     "its bytes sum to zero); there is nothing to decrypt");
  }
  const omf::Bytes plain = omf::Decrypt(file, key);
  // Decrypt returns bytes for a wrong key too, so the result is judged by its form: FileSize must
  // match the length and the bytes must sum to zero. The message shows the key's check value,
  // which lets two keys be compared without printing either.
  if (!omf::IsPlainUpdateFile(plain)) {
    throw omf::Error(path + ": the file does not decrypt to an update file with the key of " +
                     "check value " + omf::KeyCheckValue(key) + " (see --key and --key-text)");
  }
  WriteOutput(o, plain);
  return kExitOk;
}

std::vector<OptionDef> OutputAndKey() { return Join({{OutputOption()}, KeyOptions()}); }

}  // namespace

// The values fill Verb in member order. Those left out keep their defaults: one positional file
// name and no run_args.
Verb SealVerb() {
  return {"seal", "seal IN -o OUT", "write the MAC, then the checksum byte", OutputAndKey(),
          CmdSeal};
}

// Packing needs no key, so the key options are left out and --key is refused as unknown.
Verb PackVerb() {
  return {"pack",
          "pack IN -o OUT [--min-run N]",
          "replace runs of 0xFF and 0x00 by run markers",
          {OutputOption(), {"min-run", "N", "shortest run to pack (default 32)"}},
          CmdPack};
}

Verb UnpackVerb() {
  return {"unpack",
          "unpack IN -o OUT",
          "expand run markers as the utility does",
          {OutputOption()},
          CmdUnpack};
}

Verb EncryptVerb() {
  return {"encrypt", "encrypt IN -o OUT", "DES-encrypt a plain file (an .ENC file)", OutputAndKey(),
          CmdEncrypt};
}

Verb DecryptVerb() {
  return {"decrypt", "decrypt IN -o OUT", "decrypt an .ENC file", OutputAndKey(), CmdDecrypt};
}

}  // namespace omftool
