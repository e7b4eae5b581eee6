// The two ways the run's files are protected with DES: the MAC of an image
// in extended memory and the decrypting reader of ".ENC" files.
#pragma once

#include <cstdint>

#include "machine/machine.h"

struct Run;

// 1 when the MAC stored in the image at `image` (physical memory) matches.
// First selects the MAC key as the image's AuthType and KeySelector say.
// `header` is the checked copy of the image's header (or null): an image
// whose FileSize differs from it, is shorter than a header or larger than a
// work area gives 0.
int VerifyImageMac(Run& run, uint32_t image, const uint8_t* header);

// Decrypts the next bytes of an open ".ENC" file (ECB, the final partial
// block by ciphertext stealing); returns the count delivered, which is less
// than `count` only at the end of the file. Requests are served in whole
// blocks (the callers ask for multiples of 8). A final partial block that a
// request meets before any full block cannot be stolen for (the block it
// needs went out with the previous request): it is not delivered, so the
// file comes up short and its length check fails. A read error ends the
// request like the end of the file. Bytes of `dest` past the result are
// undefined.
int32_t DecryptRead(Run& run, machine::FileHandle file, uint8_t* dest, uint16_t count);
