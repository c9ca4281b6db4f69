#pragma once
// An installed tree as the tests compare it: one digest over every path below a folder, with its
// kind, permissions and content (a link by its target), so that "byte-identical" is one compare.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace update_tree {

QByteArray TreeHash(const QString& folder);
// Every path below the folder, sorted; folders end in "/".
QStringList Listing(const QString& folder);
// Makes a folder one that not even root may change (the immutable flag; for a user without the
// right, a folder without write permission), or gives it back.
bool MakeImmutable(const QString& path, bool on);

}  // namespace update_tree
