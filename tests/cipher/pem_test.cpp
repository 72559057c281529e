// PEM, DER and Base64 readers: keys and certificates made by the openssl
// command line (plain, encrypted with each accepted cipher, self-signed
// X.509) against the values libcrypto reads from the same files; the exact
// line rules; and malformed input, which must fail without reading outside
// its bounds.
#include "cipher/pem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/base64.h"
#include "cipher/der.h"
#include "cipher/rsa.h"

#ifdef QEL_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

using namespace Cipher;

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string b64(const std::string& bytes)
{
    int length;
    Base64::encode(nullptr, length, bytes.data(), (int)bytes.size());
    std::string out(length, 0);
    Base64::encode(&out[0], length, bytes.data(), (int)bytes.size());
    return out;
}

// A PEM text with the given line width.
std::string wrap(const std::string& label, const std::string& der, size_t width)
{
    std::string body = b64(der), text = "-----BEGIN " + label + "-----\n";
    for (size_t i = 0; i < body.size(); i += width)
        text += body.substr(i, width) + "\n";
    return text + "-----END " + label + "-----\n";
}

// A short RSAPublicKey: modulus 0x00C5..., exponent 65537.
std::string small_pkcs1()
{
    std::string modulus = std::string("\x00\xC5", 2) + std::string(63, '\x11');
    std::string seq = std::string("\x02\x41", 2) + modulus + std::string("\x02\x03\x01\x00\x01", 5);
    return std::string("\x30", 1) + (char)seq.size() + seq;
}

// The same key as a SubjectPublicKeyInfo: the rsaEncryption OID, then a bit string.
std::string small_spki()
{
    std::string der = small_pkcs1();
    std::string spki_inner = std::string("\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15) +
                             "\x03" + (char)(der.size() + 1) + std::string(1, '\0') + der;
    std::string spki = std::string("\x30", 1) + (char)spki_inner.size() + spki_inner;
    return spki;
}

}  // namespace

TEST(PemTest, Base64Forms)
{
    char out[8];
    int length;
    EXPECT_EQ("TQ==", b64("M"));
    EXPECT_EQ("TWE=", b64("Ma"));
    EXPECT_EQ("TWFu", b64("Man"));

    // All byte values through both ways.
    std::string all;
    for (int i = 0; i < 256; i++)
        all += (char)i;
    for (size_t cut = 0; cut <= all.size(); cut += 37) {
        std::string part = all.substr(cut), text = b64(part);
        Base64::decode(nullptr, length, text.data(), (int)text.size());
        ASSERT_EQ((int)part.size(), length);
        std::string back(length, 0);
        Base64::decode(&back[0], length, text.data(), (int)text.size());
        EXPECT_EQ(part, back);
    }

    // Odd shapes: the result length rule holds and nothing is written past it.
    const char* odd[] = {"", "=", "==", "===", "A", "AB", "ABC=", "A===", "AB=C", "\xff\xfe!!", "TWFuTQ"};
    for (const char* text : odd) {
        int n = (int)std::strlen(text);
        Base64::decode(nullptr, length, text, n);
        EXPECT_GE(length, 0) << text;
        std::vector<char> exact(length + 1, '#');
        int written;
        Base64::decode(exact.data(), written, text, n);
        EXPECT_EQ(length, written);
        EXPECT_EQ('#', exact[length]) << text;
    }
    Base64::decode(out, length, "TWFuTQ", 6);
    EXPECT_EQ("ManM", std::string(out, length));
}

TEST(PemTest, DerIteratorBounds)
{
    // Short and long lengths.
    std::string data = std::string("\x02\x01\x05", 3) + std::string("\x04\x81\x80", 3) + std::string(128, 'x');
    Der::Iterator it(data.data(), (int)data.size());
    const Der::Element* e = it.next();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(2, e->tag);
    EXPECT_EQ(1, e->length);
    EXPECT_EQ(5, e->content[0]);
    e = it.next();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4, e->tag);
    EXPECT_EQ(128, e->length);
    EXPECT_TRUE(it.is_end());
    EXPECT_EQ(nullptr, it.next());

    // Each truncation of it fails at the cut element and never reads on.
    for (size_t cut = 0; cut < data.size(); cut++) {
        std::vector<char> copy(data.begin(), data.begin() + cut);  // exact heap size for ASan
        Der::Iterator t(copy.data(), (int)cut);
        int count = 0;
        while (t.next())
            count++;
        EXPECT_EQ(cut >= 3 ? 1 : 0, count) << cut;
        EXPECT_TRUE(t.is_end());
    }
    // Lengths of 0, 5 or huge length bytes, indefinite form.
    const std::string bad[] = {std::string("\x30\x80\x00\x00", 4), std::string("\x30\x85\x01\x00\x00\x00\x00", 7),
                               std::string("\x30\x84\x7f\xff\xff\xff", 6), std::string("\x30\x84\xff\xff\xff\xff", 6),
                               std::string("\x30", 1)};
    for (const std::string& b : bad) {
        std::vector<char> copy(b.begin(), b.end());
        Der::Iterator t(copy.data(), (int)copy.size());
        EXPECT_EQ(nullptr, t.next());
    }
}

TEST(PemTest, LinesOidsAndIntegers)
{
    std::string der = small_pkcs1();
    char n[80], e[8];
    int nl = 0, el = 0;
    // 64-character lines with a last line of 1 to 64 are read; 76 are not.
    ASSERT_TRUE(Pem::parse_rsa_public_key(wrap("RSA PUBLIC KEY", der, 64).c_str(), n, nl, e, el));
    EXPECT_EQ(64, nl);  // 65 bytes less the leading zero
    EXPECT_EQ((char)0xC5, n[0]);
    EXPECT_EQ(3, el);
    EXPECT_FALSE(Pem::parse_rsa_public_key(wrap("RSA PUBLIC KEY", der, 76).c_str(), n, nl, e, el));
    EXPECT_FALSE(Pem::parse_rsa_public_key(wrap("RSA PUBLIC KEY", der, 32).c_str(), n, nl, e, el));
    for (size_t extra = 1; extra <= 64; extra++) {
        std::string body(48 + extra * 3 / 4, '\x01');
        std::string text = wrap("DATA", body, 64);
        int length = 0;
        ASSERT_TRUE(Pem::parse_pem(text.c_str(), "DATA", nullptr, length, nullptr)) << extra;
        std::vector<char> out(length);
        ASSERT_TRUE(Pem::parse_pem(text.c_str(), "DATA", out.data(), length, nullptr));
        EXPECT_EQ(body, std::string(out.data(), length));
    }
    // A final line of exactly 64 characters also ends the block.
    std::string exact = wrap("DATA", std::string(96, 'q'), 64);
    int length = 0;
    EXPECT_TRUE(Pem::parse_pem(exact.c_str(), "DATA", nullptr, length, nullptr));
    EXPECT_EQ(96, length);
    EXPECT_FALSE(Pem::parse_pem(exact.c_str(), "OTHER", nullptr, length, nullptr));
    EXPECT_FALSE(Pem::parse_pem("-----BEGIN DATA-----\n-----END DATA-----\n", "DATA", nullptr, length, nullptr));

    // The DER form takes either key structure.
    std::string spki = small_spki();
    ASSERT_TRUE(Pem::parse_rsa_public_key(spki.data(), (int)spki.size(), nullptr, nl, nullptr, el));
    EXPECT_EQ(64, nl);
    ASSERT_TRUE(Pem::parse_rsa_public_key(der.data(), (int)der.size(), nullptr, nl, nullptr, el));
    EXPECT_EQ(3, el);
    ASSERT_TRUE(Pem::parse_rsa_public_key(wrap("PUBLIC KEY", spki, 64).c_str(), n, nl, e, el));
    EXPECT_EQ(64, nl);
    // A bit string with unused bits is refused.
    std::string bad_bits = spki;
    bad_bits[2 + 15 + 2] = 1;
    EXPECT_FALSE(Pem::parse_rsa_public_key(bad_bits.data(), (int)bad_bits.size(), n, nl, e, el));

    char text[64];
    EXPECT_EQ(20, Pem::parse_oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9, text));
    EXPECT_STREQ("1.2.840.113549.1.1.1", text);
    EXPECT_EQ(6, Pem::get_algorithm_id(text));
    Pem::parse_oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9, text);
    EXPECT_EQ(668, Pem::get_algorithm_id(text));
    EXPECT_EQ(-1, Pem::get_algorithm_id("1.2.3"));
    EXPECT_EQ(-1, Pem::parse_oid("", 0, text));
    EXPECT_EQ(-1, Pem::parse_oid("\x2A\x86", 2, text));                  // arc cut short
    EXPECT_EQ(-1, Pem::parse_oid("\x2A\x90\x80\x80\x80\x80\x01", 7, text));  // beyond 32 bits
}

TEST(PemTest, MalformedInputStaysInBounds)
{
    // Every truncation and many byte changes of a valid text and of valid
    // DER: each call ends, false or true, inside its input (ASan checks).
    std::string spki = small_spki(), text = wrap("PUBLIC KEY", spki, 64);
    std::vector<char> n(256), e(256);
    int nl, el;
    for (size_t cut = 0; cut < text.size(); cut++) {
        std::string t = text.substr(0, cut);
        Pem::parse_rsa_public_key(t.c_str(), n.data(), nl, e.data(), el);
    }
    // A private key whose body decodes to nothing is refused (UBSan checks
    // that nothing is wiped through a null pointer).
    EXPECT_FALSE(Pem::parse_rsa_private_key(
        "-----BEGIN RSA PRIVATE KEY-----\nA\n-----END RSA PRIVATE KEY-----\n", n.data(), nl, e.data(),
        el, nullptr));
    for (size_t cut = 0; cut < spki.size(); cut++) {
        std::vector<char> copy(spki.begin(), spki.begin() + cut);
        EXPECT_FALSE(Pem::parse_rsa_public_key(copy.data(), (int)cut, n.data(), nl, e.data(), el));
        EXPECT_FALSE(Pem::parse_rsa_private_key(copy.data(), (int)cut, n.data(), nl, e.data(), el));
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; i++) {
        std::vector<char> copy(spki.begin(), spki.end());
        int changes = 1 + rng() % 3;
        for (int c = 0; c < changes; c++)
            copy[rng() % copy.size()] = (char)rng();
        if (Pem::parse_rsa_public_key(copy.data(), (int)copy.size(), n.data(), nl, e.data(), el)) {
            EXPECT_LE(nl, (int)copy.size());
            EXPECT_LE(el, (int)copy.size());
        }
        std::string t = text;
        t[rng() % t.size()] = (char)(1 + rng() % 255);
        Pem::parse_rsa_public_key(t.c_str(), n.data(), nl, e.data(), el);
    }
    // Headers cut anywhere.
    std::string header = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                         "DEK-Info: AES-128-CBC,00112233445566778899AABBCCDDEEFF\n\nAAAA\n"
                         "-----END RSA PRIVATE KEY-----\n";
    for (size_t cut = 0; cut <= header.size(); cut++) {
        std::string t = header.substr(0, cut);
        EXPECT_FALSE(Pem::parse_rsa_private_key(t.c_str(), n.data(), nl, e.data(), el, "pw"));
    }
    std::string unknown = header;
    unknown.replace(unknown.find("AES-128-CBC"), 11, "AES-128-CFB");
    EXPECT_FALSE(Pem::parse_pem(unknown.c_str(), "RSA PRIVATE KEY", nullptr, nl, "pw"));
    unsigned long nb, na;
    int algorithm, sl;
    EXPECT_FALSE(Pem::parse_certificate(text.c_str(), nb, na, n.data(), nl, e.data(), el, algorithm, nullptr, sl));
}

#ifdef QEL_HAVE_OPENSSL
namespace {

class PemFilesTest : public ::testing::Test {
protected:
    static std::string dir;
    static bool ready;

    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qel_pem_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        std::string k = dir + "/key.pem";
        std::string script =
            "cd " + dir + " && "
            "openssl genrsa -traditional -out key.pem 1024 && "
            "openssl rsa -in key.pem -traditional -des3 -passout pass:s3cret -out des3.pem && "
            "openssl rsa -in key.pem -traditional -aes128 -passout pass:s3cret -out aes128.pem && "
            "openssl rsa -in key.pem -traditional -aes192 -passout pass:s3cret -out aes192.pem && "
            "openssl rsa -in key.pem -traditional -aes256 -passout pass:s3cret -out aes256.pem && "
            "openssl rsa -in key.pem -pubout -out pub.pem && "
            "openssl rsa -in key.pem -RSAPublicKey_out -out rsapub.pem && "
            "openssl req -x509 -new -key key.pem -subj /CN=qel-test -days 30 -sha256 -out cert.pem";
        script = "(" + script + ") >/dev/null 2>&1";
        ready = std::system(script.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << "the openssl command line is not available";
    }

    static std::string bn(EVP_PKEY* key, const char* name)
    {
        BIGNUM* v = nullptr;
        EVP_PKEY_get_bn_param(key, name, &v);
        std::string out(BN_num_bytes(v), 0);
        BN_bn2bin(v, (unsigned char*)&out[0]);
        BN_free(v);
        return out;
    }
};

std::string PemFilesTest::dir;
bool PemFilesTest::ready = false;

}  // namespace

TEST_F(PemFilesTest, KeysAndCertificate)
{
    FILE* f = std::fopen((dir + "/key.pem").c_str(), "r");
    ASSERT_NE(nullptr, f);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(nullptr, key);
    std::string n = bn(key, OSSL_PKEY_PARAM_RSA_N), e = bn(key, OSSL_PKEY_PARAM_RSA_E),
                d = bn(key, OSSL_PKEY_PARAM_RSA_D);

    char nb[300], eb[300], db[300];
    int nl, el, dl;
    for (const char* name : {"key.pem", "des3.pem", "aes128.pem", "aes192.pem", "aes256.pem"}) {
        std::string text = read_file(dir + "/" + name);
        const char* password = std::strcmp(name, "key.pem") ? "s3cret" : nullptr;
        ASSERT_TRUE(Pem::parse_rsa_private_key(text.c_str(), nullptr, nl, nullptr, dl, password)) << name;
        ASSERT_TRUE(Pem::parse_rsa_private_key(text.c_str(), nb, nl, db, dl, password)) << name;
        EXPECT_EQ(n, std::string(nb, nl)) << name;
        EXPECT_EQ(d, std::string(db, dl)) << name;
        if (password) {
            EXPECT_FALSE(Pem::parse_rsa_private_key(text.c_str(), nb, nl, db, dl, nullptr)) << name;
            EXPECT_FALSE(Pem::parse_rsa_private_key(text.c_str(), nb, nl, db, dl, "wrong")) << name;
        }
    }
    for (const char* name : {"pub.pem", "rsapub.pem"}) {
        std::string text = read_file(dir + "/" + name);
        ASSERT_TRUE(Pem::parse_rsa_public_key(text.c_str(), nb, nl, eb, el)) << name;
        EXPECT_EQ(n, std::string(nb, nl)) << name;
        EXPECT_EQ(e, std::string(eb, el)) << name;
    }

    // The parsed key works: OAEP here, decrypted by OpenSSL with its file.
    Rsa rsa;
    std::string text = read_file(dir + "/pub.pem");
    ASSERT_TRUE(Pem::parse_rsa_public_key(text.c_str(), nb, nl, eb, el));
    rsa.set_keys(nb, nl, eb, el, nullptr, 0);
    char cipher[128];
    int length;
    ASSERT_TRUE(rsa.encode_oaep(cipher, length, "terminal info", 13));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(1, EVP_PKEY_decrypt_init(ctx));
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    unsigned char plain[128];
    size_t plain_length = sizeof(plain);
    ASSERT_EQ(1, EVP_PKEY_decrypt(ctx, plain, &plain_length, (unsigned char*)cipher, 128));
    EXPECT_EQ("terminal info", std::string((char*)plain, plain_length));
    EVP_PKEY_CTX_free(ctx);

    // The certificate: key, validity, algorithm and signature as X509 reads them.
    std::string cert_text = read_file(dir + "/cert.pem");
    unsigned long not_before = 0, not_after = 0;
    int algorithm = 0, sl = 0;
    ASSERT_TRUE(Pem::parse_certificate(cert_text.c_str(), not_before, not_after, nullptr, nl, nullptr, el,
                                       algorithm, nullptr, sl));
    std::vector<char> sig(sl);
    ASSERT_TRUE(Pem::parse_certificate(cert_text.c_str(), not_before, not_after, nb, nl, eb, el, algorithm,
                                       sig.data(), sl));
    EXPECT_EQ(n, std::string(nb, nl));
    EXPECT_EQ(e, std::string(eb, el));
    EXPECT_EQ(668, algorithm);
    f = std::fopen((dir + "/cert.pem").c_str(), "r");
    X509* x509 = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(nullptr, x509);
    auto as_number = [](const ASN1_TIME* t) {
        std::string s((const char*)t->data, t->length);
        if (t->type == V_ASN1_UTCTIME)
            s = "20" + s;
        return std::strtoul(s.c_str(), nullptr, 10);
    };
    EXPECT_EQ(as_number(X509_get0_notBefore(x509)), not_before);
    EXPECT_EQ(as_number(X509_get0_notAfter(x509)), not_after);
    EXPECT_GT(not_after, not_before);
    EXPECT_GT(not_before, 20200101000000UL);
    const ASN1_BIT_STRING* signature;
    const X509_ALGOR* alg;
    X509_get0_signature(&signature, &alg, x509);
    ASSERT_EQ(signature->length + 1, sl);
    EXPECT_EQ(0, sig[0]);
    EXPECT_EQ(0, std::memcmp(sig.data() + 1, signature->data, signature->length));
    X509_free(x509);
    EVP_PKEY_free(key);

    // Cut or changed anywhere, the certificate never leads out of bounds.
    std::mt19937 rng(5);
    for (int i = 0; i < 400; i++) {
        std::string t = cert_text.substr(0, rng() % cert_text.size());
        Pem::parse_certificate(t.c_str(), not_before, not_after, nb, nl, eb, el, algorithm, sig.data(), sl);
        t = cert_text;
        t[rng() % t.size()] = "AZaz09+/"[rng() % 8];
        std::vector<char> big(t.size());
        Pem::parse_certificate(t.c_str(), not_before, not_after, big.data(), nl, big.data(), el, algorithm,
                               big.data(), sl);
    }
}
#endif
