/*
 * Computes SHA-256 digests with OpenSSL's EVP interface, either by streaming a file through a 64
 * KiB buffer or by hashing an in-memory string in one update. Each digest is written as lower-case
 * hex, two digits per byte with the high nibble first. The file and the digest context are held by
 * unique_ptr, so every early return closes and frees them.
 */
#include "FileHash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

bool Sha256OfFile(const std::string& path, std::string& hex, std::string& error)
{
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        error = "SHA-256 is not available";
        return false;
    }
    std::vector<unsigned char> buffer(1 << 16);
    size_t n = 0;
    // fread returns 0 both at end of file and on a read error, so the loop alone cannot tell them
    // apart; ferror below does.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0) {
        EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    }
    if (std::ferror(f.get())) {
        error = std::strerror(errno);
        return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char digits[] = "0123456789abcdef";
    hex.clear();
    // Each byte gives two digits, for example 0xa5 gives 'a' then '5'; SHA-256's 32 bytes give 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return true;
}

std::string Sha256OfBytes(const std::string& bytes)
{
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        // Any failure yields an empty string, which never matches a successful result of 64
        // digits.
        return std::string();
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}
