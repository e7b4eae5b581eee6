// Message pieces that reports all over the utility are built of: a report
// about a file is "ERROR: ", the name, then a text beginning with " - ".
#pragma once

inline constexpr char kErrorPiece[] = "ERROR: ";
inline constexpr char kIncorrectFileSize[] = " - Incorrect filesize.\n";
