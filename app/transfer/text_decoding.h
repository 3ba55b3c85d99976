#pragma once
// Text files as password managers write them: UTF-8 with or without a byte order mark, or
// UTF-16 in either byte order with one.

#include <QByteArray>
#include <QString>

#include <optional>

namespace transfer {

// The text of `bytes`, or nothing when they are not valid text in those encodings.
std::optional<QString> decodeText(const QByteArray& bytes);

} // namespace transfer
