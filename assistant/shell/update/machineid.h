#pragma once
// The machine id: a 32-character text that names this PC to the update server, made once from
// the first hard disk's serial number (or a random UUID) and kept in the user's
// application-data folder.
#include <QString>

namespace machineid {

// Whether a stored text counts as an id: not empty and exactly 32 characters.
bool IsValid(const QString& id);

// The lower-case hexadecimal MD5 of the source's UTF-8 bytes.
QString FromSource(const QString& source);

// Where the id is kept: the user's application-data folder + "/UUID/uuid.dat". The program
// folder's "UUID\uuid.dat" of earlier versions is read first while it exists.
QString StorePath();
QString OldStorePath();

// The stored id: the program folder's copy when it holds a valid id, else the per-user one;
// empty when neither does.
QString LoadStored();

// A new id: from the first hard disk's serial, or from a new random UUID when none is read.
QString Make();

// The first whitespace-delimited word of an id file; empty when it cannot be read.
QString ReadFile(const QString& path);
// Writes the id (no line end), creating the folder; false when it cannot be stored.
bool WriteFile(const QString& path, const QString& id);

}  // namespace machineid

// Writes the first hard disk's serial number, NUL-terminated, into `buffer` of `size` bytes;
// 1 when a serial was written, 0 otherwise (the buffer then stays as it was).
int GetHardDiskSerial(char* buffer, int size);
