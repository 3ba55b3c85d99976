/*
 * Defines the identifiers found in KDBX headers and key derivation parameters, with helpers that
 * write numbers as little-endian bytes. The values are fixed by the file format, so changing one
 * stops existing databases from being recognised.
 */
#pragma once
// The constants of the KDBX format that its reader and writer share.

#include <QByteArray>
#include <QtEndian>

namespace transfer::kdbx {

// Stored little-endian at the start of the file: this one as the bytes 03 D9 A2 9A.
inline constexpr quint32 signature1 = 0x9AA2D903;
inline constexpr quint32 signature2 = 0xB54BFB67;

// Fields 5, 6 and 8 to 10 belong to version 3; version 4 uses 11 and 12 and an inner header.
enum HeaderField : quint8 {
    endOfHeader = 0,
    comment = 1,
    cipherId = 2,
    compressionFlags = 3,
    masterSeed = 4,
    transformSeed = 5,
    transformRounds = 6,
    encryptionIv = 7,
    protectedStreamKey = 8,
    streamStartBytes = 9,
    innerRandomStreamId = 10,
    kdfParameters = 11,
    publicCustomData = 12,
};

// The inner header of version 4, found in the decrypted and unpacked data before the XML.
enum InnerField : quint8 { innerEnd = 0, innerStreamId = 1, innerStreamKey = 2, innerBinary = 3 };

inline constexpr quint32 streamSalsa20 = 2;
inline constexpr quint32 streamChaCha20 = 3;

// Value types of a variant dictionary (the KDF parameters).
enum VariantType : quint8 {
    vEnd = 0,
    vUInt32 = 0x04,
    vUInt64 = 0x05,
    vBool = 0x08,
    vInt32 = 0x0C,
    vInt64 = 0x0D,
    vString = 0x18,
    vBytes = 0x42,
};

// Identifiers are compared as 16 raw bytes in file order.
inline const QByteArray cipherAes256 = QByteArray::fromHex("31c1f2e6bf714350be5805216afc5aff");
inline const QByteArray cipherChaCha20 = QByteArray::fromHex("d6038a2b8b6f4cb5a524339a31dbb59a");
inline const QByteArray kdfAes = QByteArray::fromHex("c9d9f39a628a4460bf740d08c18a4fea");
inline const QByteArray kdfAesKdbx4 = QByteArray::fromHex("7c02bb8279a74ac0927d114a00648238");
inline const QByteArray kdfArgon2d = QByteArray::fromHex("ef636ddf8c29444b91f7a9a403e30a0c");
inline const QByteArray kdfArgon2id = QByteArray::fromHex("9e298b1956db4773b23dfc3ec6f0a1e6");

inline QByteArray u32le(quint32 v)
{
    // Sized first because qToLittleEndian() writes into existing storage; 1 becomes 01 00 00 00.
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

inline QByteArray u64le(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

} // namespace transfer::kdbx
