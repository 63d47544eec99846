// SHA-256 on the Linux layer and the checksum file beside an image: the
// digests of the standard's test messages however the bytes are cut, the
// lines sha256sum writes and reads (judged by sha256sum itself), the file
// written whole and replaced, and the files --verify names.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/integrity/checksum_file.h"
#include "host/integrity/sha256_stream.h"
#include "host/linux_services.h"
#include "host_test_support.h"

namespace vask::host::test {
namespace {

// Copies the characters as they are; an embedded zero byte would be kept, since the text's length
// and not a terminator decides where it ends.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// FIPS 180-2's examples, and one that fills several pieces of the stream.
struct Vector {
    std::string message;
    // Lower-case hexadecimal, because it is compared as text with what hex_digest gives.
    std::string digest;
};
// Built at the first call and shared by the tests. The order matters:
// ADigestSoFarLetsTheStreamGoOn takes entry 1 as the digest of the first three bytes of entry 2,
// so a new message belongs at the end.
const std::vector<Vector>& vectors() {
    static const std::vector<Vector> all = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    return all;
}

TEST(Sha256, GivesTheStandardsDigestsHoweverTheBytesAreCut) {
    for (const Vector& v : vectors()) {
        SCOPED_TRACE(v.message.substr(0, 20));
        const std::vector<uint8_t> message = bytes_of(v.message);
        // The unthreaded hash takes the message in one call, so a wrong digest here points at the
        // hash itself and one further down at the stream around it.
        Sha256 plain;
        plain.update(message.data(), message.size());
        EXPECT_EQ(dos::hex_digest(plain.digest()), v.digest);

        // Pieces of every size from 1 byte to more than a piece of the stream.
        ThreadedSha256 threaded;
        std::size_t at = 0;
        // The cuts run 1, 4, 13, 40, 121 and so on. The 56-byte message goes in as 1, 4, 13 and
        // the remaining 38 bytes; the million bytes take 13 pieces, the last of 601,426. For the
        // empty message the loop never runs, so the digest is asked of a stream that was given
        // nothing.
        for (std::size_t cut = 1; at < message.size(); cut = cut * 3 + 1) {
            const std::size_t length = std::min(cut, message.size() - at);
            threaded.add(message.data() + at, length);
            at += length;
        }
        EXPECT_EQ(dos::hex_digest(threaded.digest()), v.digest);
        ThreadedSha256 whole;
        // For the empty message this is an add of no bytes, whose pointer may be null, unlike the
        // loop above, which makes no call at all.
        whole.add(message.data(), message.size());
        EXPECT_EQ(dos::hex_digest(whole.digest()), v.digest);
    }
}

TEST(Sha256, ADigestSoFarLetsTheStreamGoOn) {
    // Entry 2 begins with "abc", which is entry 1, so the digest after three bytes is known as
    // well as the one after all 56.
    const std::vector<uint8_t> message = bytes_of(vectors()[2].message);
    ThreadedSha256 stream;
    stream.add(message.data(), 3);
    EXPECT_EQ(dos::hex_digest(stream.digest()), vectors()[1].digest) << "the digest of \"abc\"";
    // The rest continues from the state after "abc"; had digest() closed or reset the stream, the
    // next digest would not be that of the whole message.
    stream.add(message.data() + 3, message.size() - 3);
    EXPECT_EQ(dos::hex_digest(stream.digest()), vectors()[2].digest);
    EXPECT_EQ(dos::hex_digest(stream.digest()), vectors()[2].digest) << "asked twice";
}

TEST(Sha256, AStreamCanGoWithBytesStillQueued) {
    // The message is declared before the stream and so destroyed after it: its bytes still exist
    // while the stream's destructor runs. No digest is asked for, which leaves it to the
    // destructor to end whatever work is still under way.
    const std::vector<uint8_t> message(8u << 20, 0x5A);
    ThreadedSha256 stream;
    stream.add(message.data(), message.size());
}  // no hang, no leak

// Hashes in one call without the threaded stream, so the expected digests in the checksum file
// tests do not depend on it.
dos::Sha256Digest digest_of(const std::string& text) {
    Sha256 hash;
    hash.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return hash.digest();
}

TEST(ChecksumFile, LinesAreReadAsSha256sumReadsThemAndOnlyForTheirFile) {
    const dos::Sha256Digest d = digest_of("abc");
    const std::string hex = dos::hex_digest(d);
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(checksum_line(d, "a.img"), hex + "  a.img\n");
    // A name with a backslash, line feed or carriage return gets each of them written as two
    // characters, and a backslash in front of the digest marks the line as escaped. The doubled
    // backslashes in the literal are C++'s own: the name in the file reads a\\b\nc\rd.img.
    EXPECT_EQ(checksum_line(d, "a\\b\nc\rd.img"), "\\" + hex + "  a\\\\b\\nc\\rd.img\n");

    // A second valid digest, so that a case shows which of two lines was taken and in what order.
    const dos::Sha256Digest e = digest_of("another");
    const std::string other = dos::hex_digest(e);
    using Digests = std::vector<dos::Sha256Digest>;
    struct Case {
        const char* what;
        std::string text;
        // The image's name as the directory has it, without escapes.
        std::string name;
        // One digest for each line that counts for name, in the order of the lines; empty when
        // none does.
        Digests found;
    };
    // The first line that can be read settles whether one blank or two stand before the name:
    // after a one-blank line the usual line is no longer taken for a.img, and after a usual line a
    // one-blank line is not. A path counts by its last component, so ./old/a.img matches and
    // ba.img does not. One carriage return before the line feed is dropped, a second is not. A
    // line that starts with # is passed over even though it holds a digest and the right name.
    const Case cases[] = {
        {"as written", checksum_line(d, "a.img"), "a.img", {d}},
        {"escaped, as written", checksum_line(d, "a\\b\nc.img"), "a\\b\nc.img", {d}},
        {"upper-case digits", upper + "  a.img\n", "a.img", {d}},
        {"binary mark", hex + " *a.img\n", "a.img", {d}},
        {"no final line feed", hex + "  a.img", "a.img", {d}},
        {"CRLF", hex + "  a.img\r\n", "a.img", {d}},
        {"blanks first", " \t" + hex + "  a.img\n", "a.img", {d}},
        {"a path ending in the name", hex + "  ./old/a.img\n", "a.img", {d}},
        {"among other files' lines", hex + "  b.img\n" + hex + "  a.img\n", "a.img", {d}},
        {"two lines for it, in order", hex + "  a.img\n" + other + "  a.img\n", "a.img", {d, e}},
        {"comments and blank lines", "# " + hex + "  a.img\n\n\r\n" + other + "  a.img\n", "a.img", {e}},
        {"BSD tag form", "SHA256 (a.img) = " + hex + "\n", "a.img", {d}},
        {"BSD tag form, tight", "SHA256(a.img)=" + upper + "\r\n", "a.img", {d}},
        {"BSD tag form, a name with parentheses", "SHA256 (a (1).img) = " + hex + "\n", "a (1).img", {d}},
        {"BSD tag form, escaped", "\\SHA256 (a\\nb.img) = " + hex + "\n", "a\nb.img", {d}},
        {"reversed BSD form: one blank", hex + " a.img\n", "a.img", {d}},
        {"reversed BSD form, then the usual one", hex + " a.img\n" + other + "  a.img\n", "a.img", {d}},
        {"the usual form, then a reversed line", other + "  a.img\n" + hex + " a.img\n", "a.img", {e}},
        {"another file's line", hex + "  b.img\n", "a.img", {}},
        {"a name that only ends like it", hex + "  ba.img\n", "a.img", {}},
        {"a digit short", hex.substr(1) + "  a.img\n", "a.img", {}},
        {"a digit more", hex + "0  a.img\n", "a.img", {}},
        {"not hexadecimal", "g" + hex.substr(1) + "  a.img\n", "a.img", {}},
        {"an escape sha256sum never writes", "\\" + hex + "  a\\tb.img\n", "a\tb.img", {}},
        {"two carriage returns", hex + "  a.img\r\r\n", "a.img", {}},
        {"BSD tag form, two blanks before the name", "SHA256  (a.img) = " + hex + "\n", "a.img", {}},
        {"BSD tag form, a blank after the digest", "SHA256 (a.img) = " + hex + " \n", "a.img", {}},
        {"another tag", "SHA512 (a.img) = " + hex + "\n", "a.img", {}},
        {"empty", "", "a.img", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checksums_for(c.text, c.name), c.found);
    }

    // The suffix is matched in any case and the rest keeps its own. A name that is nothing but the
    // suffix leaves no image name and gives nothing.
    EXPECT_EQ(checksummed_name("a.img.sha256"), "a.img");
    EXPECT_EQ(checksummed_name("A.IMG.SHA256"), "A.IMG");
    EXPECT_EQ(checksummed_name(".sha256"), std::nullopt);
    EXPECT_EQ(checksummed_name("a.img.sha25"), std::nullopt);
}

// What sha256sum -c says of the checksum files in directory, run there.
std::string sha256sum_check(const fs::path& directory, const std::string& file) {
    std::string output;
    // The lines name their files without a directory, so the command has to run where the images
    // are. Single quotes pass a backslash or a line feed in the name through the shell unchanged;
    // neither argument may hold a single quote itself. Error output is merged in so that a failing
    // test shows the warnings too.
    const int status = run("cd '" + directory.string() + "' && sha256sum -c '" + file + "' 2>&1", &output);
    // Callers test for the leading word with rfind at position 0, so it has to stay first.
    return (status == 0 ? "passed: " : "failed: ") + output;
}

TEST(ChecksumFile, IsWrittenWholeSoThatSha256sumChecksItAndIsReplacedAsAWhole) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    // The second name needs both kinds of escape, so sha256sum has to undo them to find the image.
    for (const std::string& name : {std::string("a.img"), std::string("back\\slash\nline.img")}) {
        SCOPED_TRACE(name);
        write_text((dir / name).string(), "the image's bytes");
        ASSERT_TRUE(write_checksum_file_at(dir.string(), name, digest_of("the image's bytes")));
        const std::string verdict = sha256sum_check(dir, name + ".sha256");
        EXPECT_EQ(verdict.rfind("passed: ", 0), 0u) << verdict;
        const dos::ChecksumFile read = read_checksum_file_at(dir.string(), name);
        EXPECT_EQ(read.state, dos::ChecksumFileState::present);
        EXPECT_EQ(read.digest, digest_of("the image's bytes"));
    }
    // Replaced: the new digest, and nothing left under a temporary name.
    write_text((dir / "a.img").string(), "other bytes");
    ASSERT_TRUE(write_checksum_file_at(dir.string(), "a.img", digest_of("other bytes")));
    EXPECT_EQ(read_text((dir / "a.img.sha256").string()), checksum_line(digest_of("other bytes"), "a.img"));
    // The whole directory is listed, not just the expected files, so a temporary file left under
    // any name would show up as an extra entry.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.img", "a.img.sha256", "back\\slash\nline.img",
                                            "back\\slash\nline.img.sha256"}));

    EXPECT_TRUE(delete_checksum_file_at(dir.string(), "a.img"));
    EXPECT_FALSE(fs::exists(dir / "a.img.sha256"));
    EXPECT_TRUE(delete_checksum_file_at(dir.string(), "a.img")) << "none left: nothing to do";
    EXPECT_EQ(read_checksum_file_at(dir.string(), "a.img").state, dos::ChecksumFileState::absent);

    EXPECT_FALSE(write_checksum_file_at((dir / "gone").string(), "a.img", digest_of("x")));
    // A file cannot be renamed over a directory, so this write fails at its last step, when the
    // temporary file already exists and has to be removed.
    fs::create_directory(dir / "c.img.sha256");  // in the way of the rename
    write_text((dir / "c.img").string(), "c");
    EXPECT_FALSE(write_checksum_file_at(dir.string(), "c.img", digest_of("c")));
    // The name is spelled out here and has to follow the one the writer uses: with any other name
    // this check would pass without testing anything.
    EXPECT_FALSE(fs::exists(dir / (".c.img.sha256." + std::to_string(getpid())))) << "the temporary file went";
}

// Checksum files beside a.img, each judged by sha256sum -c in that
// directory and by what --verify takes from it (passing when every line for
// a.img holds the image's digest): the two verdicts must be the same. R, U
// and W stand for the right digest, the same in upper case and a wrong one.
TEST(ChecksumFile, AcceptsWhatSha256sumAcceptsAndFailsWhatItFails) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    write_text((dir / "a.img").string(), "the image's bytes");
    // It has the same bytes as a.img, so a line for it with the right digest passes in sha256sum
    // and leaves the verdict to the lines for a.img.
    write_text((dir / "b.img").string(), "the image's bytes");
    const dos::Sha256Digest digest = digest_of("the image's bytes");
    std::string right = dos::hex_digest(digest);
    std::string right_upper = right;
    std::transform(right_upper.begin(), right_upper.end(), right_upper.begin(), ::toupper);
    const std::string wrong = dos::hex_digest(digest_of("other bytes"));
    // No expected verdict is listed: the installed sha256sum gives it for each text. Unreadable
    // lines beside a good one are only warned about there, while a text without one readable line
    // fails.
    const char* const texts[] = {
        "{R}  a.img\n",
        "{R}  a.img\r\n",
        "{R}  a.img\r",
        "{R} *a.img\r\n",
        "{U}  a.img\n",
        "{R}  a.img\n{W}  a.img\n",
        "{W}  a.img\n{R}  a.img\n",
        "{R}  a.img\r\n{R}  a.img\n",
        "{R}  b.img\n{R}  a.img\n",
        "SHA256 (a.img) = {R}\n",
        "SHA256(a.img)={U}\n",
        "SHA256 (a.img) = {R}\r\n",
        "SHA256 (a.img) = {W}\n",
        "SHA256 (a.img) = {R}\n{W}  a.img\n",
        "SHA256  (a.img) = {R}\n",
        "SHA256 (a.img) = {R} \n",
        "SHA512 (a.img) = {R}\n",
        "\\SHA256 (a.img) = {R}\n",
        "  {R}  a.img\n",
        "\t{R}  a.img\n",
        "{R} a.img\n",
        "{R}\ta.img\n",
        "{R} a.img\n{W} a.img\n",
        "{R}  a.img\n{W} a.img\n",
        "# {W}  a.img\n\n{R}  a.img\n",
        "garbage\n{R}  a.img\n",
        "garbage\n",
        "",
        "{R}  a.img\r\r\n",
        "\\{R}  a.img\n",
        "\\{R}  a\\tb.img\n",
        "{R}0  a.img\n",
        "{W}  a.img\n",
        "{R}  ba.img\n",
    };
    for (const char* text : texts) {
        std::string file = text;
        // Each mark is three characters long and gives way to 64 digits. The search goes on behind
        // the inserted digits, which hold no brace and so never form a new mark.
        for (const auto& [mark, hex] : {std::pair{"{R}", right}, std::pair{"{U}", right_upper}, std::pair{"{W}", wrong}})
            for (std::size_t at = file.find(mark); at != std::string::npos; at = file.find(mark, at + hex.size()))
                file.replace(at, 3, hex);
        SCOPED_TRACE(testing::PrintToString(file));
        write_text((dir / "a.img.sha256").string(), file);
        const bool sha256sum_passes = sha256sum_check(dir, "a.img.sha256").rfind("passed: ", 0) == 0;
        const dos::ChecksumFile read = read_checksum_file_at(dir.string(), "a.img");
        // Being present is not enough: a file whose only line holds a wrong digest is present too.
        // Lines that contradict each other give another state and so count as failing, just as
        // sha256sum fails when one of its lines does not match.
        const bool verify_passes = read.state == dos::ChecksumFileState::present && read.digest == digest;
        // The message is evaluated only when the expectation fails, so the second run of sha256sum
        // costs nothing in a passing case.
        EXPECT_EQ(verify_passes, sha256sum_passes) << sha256sum_check(dir, "a.img.sha256");
    }
}

TEST(ChecksumFile, OneThatNamesAnotherFileOrIsNoChecksumFileIsNotValid) {
    ScratchDir scratch;
    const fs::path dir = scratch.path();
    // A well-formed line, but for b.img: nothing in the file speaks for the image asked about.
    write_text((dir / "a.img.sha256").string(), checksum_line(digest_of("x"), "b.img"));
    EXPECT_EQ(read_checksum_file_at(dir.string(), "a.img").state, dos::ChecksumFileState::not_valid);
    // One byte over the largest size that is accepted.
    write_text((dir / "a.img.sha256").string(), std::string(CHECKSUM_FILE_MAX_BYTES + 1, '0'));
    EXPECT_EQ(read_checksum_file_at(dir.string(), "a.img").state, dos::ChecksumFileState::not_valid);
    // The file has to go first, as the directory takes the same name.
    fs::remove(dir / "a.img.sha256");
    fs::create_directory(dir / "a.img.sha256");
    EXPECT_EQ(read_checksum_file_at(dir.string(), "a.img").state, dos::ChecksumFileState::not_a_file);
    // Never waited on, never read.
    ASSERT_EQ(mkfifo((dir / "b.img.sha256").c_str(), 0644), 0);
    // Opening a pipe that has no writer normally blocks, so a reader that opened it before looking
    // at its type would hang here.
    EXPECT_EQ(read_checksum_file_at(dir.string(), "b.img").state, dos::ChecksumFileState::not_a_file);
    // What the link leads to counts, not the link: the device never ends, so reading it to the end
    // would never finish.
    fs::create_symlink("/dev/zero", dir / "c.img.sha256");
    EXPECT_EQ(read_checksum_file_at(dir.string(), "c.img").state, dos::ChecksumFileState::not_a_file);
    // Lines for the image that give two digests: no file matches both.
    write_text((dir / "d.img.sha256").string(), checksum_line(digest_of("x"), "d.img") + checksum_line(digest_of("y"), "d.img"));
    // The same digest given twice is no contradiction;
    // AcceptsWhatSha256sumAcceptsAndFailsWhatItFails has such a text.
    EXPECT_EQ(read_checksum_file_at(dir.string(), "d.img").state, dos::ChecksumFileState::contradictory);
}

// The services: a DOS path leads to the host name's checksum file (a long
// name's, through its alias), and --verify's names are host paths or DOS
// paths, their patterns matched in any case.
TEST(ChecksumFile, TheServicesFindTheHostNameBehindADosPath) {
    ScratchDir scratch;
    const fs::path c = scratch.path() / "c";
    fs::create_directories(c / "sub");
    write_text((c / "My Backup.img").string(), "long");
    write_text((c / "b.img").string(), "short");
    // Upper case on the host, where the other images are lower case, so matching has to work in
    // both directions.
    write_text((c / "sub" / "Z.IMG").string(), "upper");
    LinuxServices services(map_of({{'C', MappedDrive{c.string(), DriveKind::directory}}}));

    // The alias drops the blank and keeps six characters: "My Backup" becomes MYBACK~1. The line
    // written must carry the long name, since sha256sum knows nothing of aliases.
    ASSERT_TRUE(services.write_checksum_file("C:\\MYBACK~1.IMG", digest_of("long")));
    EXPECT_EQ(read_text((c / "My Backup.img.sha256").string()), checksum_line(digest_of("long"), "My Backup.img"));
    EXPECT_FALSE(services.write_checksum_file("C:\\NONE.IMG", digest_of("none"))) << "no image, no checksum file";
    EXPECT_FALSE(fs::exists(c / "none.img.sha256"));

    const std::string host_name = (c / "My Backup.img").string();
    // Both spellings lead to the same image, so the checksum file and the bytes read must agree.
    for (const std::string& name : {std::string("C:\\MYBACK~1.IMG"), host_name}) {
        SCOPED_TRACE(name);
        const dos::ChecksumFile read = services.read_checksum_file(name);
        EXPECT_EQ(read.state, dos::ChecksumFileState::present);
        EXPECT_EQ(read.digest, digest_of("long"));
        const int handle = services.open_named_file(name);
        ASSERT_NE(handle, dos::NO_HANDLE);
        // Zero-filled and larger than the four bytes of the file, so the text is terminated when
        // it is compared as a string.
        char bytes[8] = {};
        EXPECT_EQ(services.read_file(handle, bytes, sizeof bytes), 4);
        EXPECT_EQ(std::string(bytes), "long");
        services.close_file(handle);
    }
    EXPECT_EQ(services.open_named_file((c / "none.img").string()), dos::NO_HANDLE);
    EXPECT_EQ(services.open_named_file(c.string()), dos::NO_HANDLE) << "a directory is no image";
    // The image exists as b.img but has no checksum file, which is a different answer from a file
    // that cannot be used.
    EXPECT_EQ(services.read_checksum_file("C:\\B.IMG").state, dos::ChecksumFileState::absent);

    EXPECT_TRUE(services.delete_checksum_file("C:\\MYBACK~1.IMG"));
    EXPECT_FALSE(fs::exists(c / "My Backup.img.sha256"));

    const std::string dir = c.string() + "/";
    // Results follow the order of the arguments. A host pattern gives host paths with the names as
    // stored, a DOS pattern gives DOS paths. A pattern that matches nothing is passed on as it
    // stands, so that the caller still sees it, and b.img appears twice because it is both matched
    // by the first pattern and named by itself.
    EXPECT_EQ(services.expand_named_files({dir + "*.IMG", "C:\\SUB\\*.I?G", dir + "*.iso", dir + "b.img"}),
              (std::vector<std::string>{dir + "My Backup.img", dir + "b.img", "C:\\SUB\\Z.IMG", dir + "*.iso",
                                        dir + "b.img"}));
}

}  // namespace
}  // namespace vask::host::test
