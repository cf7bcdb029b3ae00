#include <fcntl.h>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>

#include "cli_util.h"
#include "common/heap_warmup.h"
#include "common/output_file.h"
#include "common/text_input.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

std::string ReadAll(const std::string& path) {
    common::TextInput in;
    EXPECT_TRUE(in.Open(path));
    std::string text;
    for (int c = in.Get(); c >= 0; c = in.Get()) text.push_back(static_cast<char>(c));
    return text;
}

TEST(TextInput, CountLineFeedsAtEveryLengthAndStart) {
    // Every length to 100 from every start in a word, and lengths around
    // the 255 vector steps after which the lanes are added up; line feeds
    // dense, sparse and in runs.
    std::mt19937 random(10);
    std::string text(9000, ' ');
    for (char& c : text) c = random() % 3 == 0 ? '\n' : static_cast<char>(random() % 256);
    for (std::size_t k = 7000; k < 8500; ++k) text[k] = '\n';
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    auto check = [&](std::size_t start, std::size_t size) {
        const long want = std::count(text.begin() + static_cast<long>(start),
                                     text.begin() + static_cast<long>(start + size), '\n');
        ASSERT_EQ(common::CountLineFeeds(data + start, size), want) << start << " " << size;
    };
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t size = 0; size <= 100; ++size) check(start, size);
    for (std::size_t size : {4079u, 4080u, 4081u, 4096u, 8160u, 8161u, 8999u}) check(0, size);
    check(6900, 2000);
}

TEST(TextInput, DosLineEndsAndEndOfText) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\rb", "a\rb"},           // a lone CR stays
        {"a\r", "a\r"},             // CR at the very end
        {"ab\x1A" "cd", "ab"},      // Ctrl-Z ends the text
        {"\r\r\n", "\r\n"},
        {"", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteFile(dir / "f", c.bytes);
        EXPECT_EQ(ReadAll(dir / "f"), c.text) << c.bytes;
    }
}

TEST(TextInput, CrLfAcrossBufferBoundary) {
    TempDir dir;
    std::string bytes(65535, 'x');
    bytes += "\r\ny";
    WriteFile(dir / "f", bytes);
    std::string expected(65535, 'x');
    expected += "\ny";
    EXPECT_EQ(ReadAll(dir / "f"), expected);
}

TEST(TextInput, ReadLine) {
    TempDir dir;
    WriteFile(dir / "f", "one\r\ntwo\nlast");
    common::TextInput in;
    ASSERT_TRUE(in.Open(dir / "f"));
    std::string line;
    std::vector<std::string> lines;
    while (in.ReadLine(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
    EXPECT_FALSE(common::TextInput().Open(dir / "missing"));
}

// Lines taken as views give what ReadLine gives, with the same numbers:
// lines of every length up to past the buffer, across its edges, with CR,
// CR LF, tabs and bytes just above Ctrl-Z, and text ended by Ctrl-Z.
TEST(TextInput, LineViewsAreTheLinesReadLineGives) {
    TempDir dir;
    std::string text;
    std::mt19937 random(7);
    for (int i = 0; text.size() < 600000; ++i) {
        const std::size_t length = i % 997 == 0 ? 70000 : random() % 40;
        for (std::size_t k = 0; k < length; ++k) text += "ab\t\x1B\x0B\r x"[random() % 8];
        text += random() % 5 == 0 ? "\r\n" : "\n";
    }
    for (const std::string& bytes : {text, text + "tail", text + "cut\x1A" "after\n"}) {
        WriteFile(dir / "f", bytes);
        common::TextInput a, b;
        ASSERT_TRUE(a.Open(dir / "f"));
        ASSERT_TRUE(b.Open(dir / "f"));
        std::string whole, spare;
        std::string_view view;
        long lines = 0;
        for (;;) {
            const bool more = a.ReadLine(whole);
            ASSERT_EQ(b.ReadLine(view, spare), more) << "line " << lines + 1;
            if (!more) break;
            ++lines;
            ASSERT_EQ(view, whole) << "line " << lines;
            ASSERT_EQ(b.LinesRead(), a.LinesRead());
        }
        EXPECT_GT(lines, 5000);
    }
}

// The line of a too long line is counted over several buffers, whose
// bytes next to a line feed (0x0B, 0x09, 0x8A) count for nothing; the
// last text is line feeds alone, as many as the counting can meet.
TEST(TextInput, TooLongLineIsNumberedAcrossBuffers) {
    TempDir dir;
    for (std::size_t lines : {0u, 1u, 7u, 9000u, 30001u, 70000u}) {
        std::string text;
        for (std::size_t i = 0; i < lines; ++i) {
            text.append(lines == 70000u ? 0 : i % 5, "\x0B\x8A\x09x"[i % 4]);
            text += '\n';
        }
        text += std::string(3000, 'y');
        WriteFile(dir / "long.txt", text);
        common::TextInput in;
        ASSERT_TRUE(in.Open(dir / "long.txt"));
        in.SetLineLimit(2000);
        std::string line;
        while (in.ReadLine(line)) {
        }
        EXPECT_TRUE(in.LineTooLong()) << lines;
        EXPECT_EQ(in.TooLongLine(), static_cast<long>(lines) + 1) << lines;
    }
}

// Text formatted in place (Room, Used) and written (Write) keeps its order
// across many buffers; into memory there is no room, and Write serves.
TEST(OutputFile, RoomAndWriteInterleaveInOrder) {
    TempDir dir;
    std::string expected, text;
    common::OutputFile file, memory;
    ASSERT_TRUE(file.Open(dir / "out"));
    ASSERT_TRUE(memory.OpenMemory(text));
    EXPECT_EQ(memory.Room(10), nullptr);
    EXPECT_EQ(file.Room(common::OutputFile::kBufferSize + 1), nullptr);
    for (int i = 0; i < 200000; ++i) {
        const std::string piece = std::to_string(i) + (i % 3 ? " " : "\n");
        expected += piece;
        memory.Put(piece);
        if (i % 7 == 0) {
            file.Put(piece);
            continue;
        }
        char* p = file.Room(piece.size() + 500);  // more than the piece needs
        ASSERT_NE(p, nullptr);
        std::memcpy(p, piece.data(), piece.size());
        file.Used(p + piece.size());
    }
    ASSERT_GT(expected.size(), 3 * common::OutputFile::kBufferSize);
    ASSERT_TRUE(file.Commit());
    ASSERT_TRUE(memory.Commit());
    EXPECT_TRUE(ReadFile(dir / "out") == expected);
    EXPECT_TRUE(text == expected);
}

// The threads of this process: an output written by a thread of its own
// shows as one more.
std::size_t ThreadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Text in every form the writers use (formatted in place, copied, printed,
// and pieces larger than any buffer), megabytes of it, to a new file and
// over an old one.
TEST(OutputFile, LargeOutputsKeepEveryByteInOrderOnTheirThread) {
    TempDir dir;
    WriteFile(dir / "old", "old");
    const std::size_t threads = ThreadCount();
    std::mt19937 random(14);
    for (const char* name : {"new", "old"}) {
        std::string expected;
        common::OutputFile out;
        ASSERT_TRUE(out.Open(dir / name));
        for (long i = 1; expected.size() < 8 * 1024 * 1024; ++i) {
            const std::string piece = std::to_string(expected.size()) + (random() % 5 ? " " : "\n");
            if (i % 100000 == 0) {
                const std::string big(1536 * 1024 + random() % 1000, static_cast<char>('a' + random() % 26));
                out.Write(big.data(), big.size());
                expected += big;
                continue;
            }
            switch (random() % 64) {
            case 1:
            case 2:
                out.Printf("%s|%d|", piece.c_str(), 7);
                expected += piece + "|7|";
                break;
            case 3:
                out.Put(piece);
                expected += piece;
                break;
            default: {
                char* end = nullptr;
                char* p = out.Room(piece.size() + random() % 4096, end);
                ASSERT_NE(p, nullptr);
                ASSERT_GE(static_cast<std::size_t>(end - p), piece.size());
                std::memcpy(p, piece.data(), piece.size());
                out.Used(p + piece.size());
                expected += piece;
            }
            }
        }
        EXPECT_EQ(ThreadCount(), threads + 1) << name;
        EXPECT_EQ(ReadFile(dir / "old"), "old") << name;
        ASSERT_TRUE(out.Commit()) << out.ErrorText();
        EXPECT_EQ(ThreadCount(), threads) << name;
        EXPECT_TRUE(ReadFile(dir / name) == expected) << name;
    }
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"new", "old"}));
}

// Outputs that stay under one buffer, devices and memory start no thread.
TEST(OutputFile, SmallFilesDevicesAndMemoryAreWrittenInLine) {
    TempDir dir;
    const std::size_t threads = ThreadCount();
    const std::string piece(1000, 'x');
    std::string text;
    common::OutputFile small, device, memory;
    ASSERT_TRUE(small.Open(dir / "small"));
    ASSERT_TRUE(device.Open("/dev/null"));
    ASSERT_TRUE(memory.OpenMemory(text));
    for (int i = 0; i < 3000; ++i) {
        if (i < 200) small.Put(piece);
        device.Put(piece);
        memory.Put(piece);
    }
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_TRUE(small.Commit());
    EXPECT_TRUE(device.Commit());
    EXPECT_TRUE(memory.Commit());
    EXPECT_EQ(ReadFile(dir / "small").size(), 200 * piece.size());
    EXPECT_EQ(text.size(), 3000 * piece.size());
}

// A write that fails on the output's thread (here at the file size limit)
// fails the commit with its reason and leaves the target as it was; an
// output abandoned while its thread writes leaves nothing either.
TEST(OutputFile, FailureOrAbandonWhileTheThreadWritesLeavesTheTarget) {
    TempDir dir;
    WriteFile(dir / "old", "old");
    const std::size_t threads = ThreadCount();
    const std::string piece(4096, 'x');
    common::FailWritesAtFileSizeLimit();
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limited = old;
    limited.rlim_cur = 3 * 1024 * 1024;
    for (const char* name : {"new", "old"}) {
        for (bool abandon : {false, true}) {
            SCOPED_TRACE(std::string(name) + (abandon ? ", abandoned" : ", failed"));
            common::OutputFile out;
            ASSERT_TRUE(out.Open(dir / name));
            if (!abandon) {
                ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            }
            for (int i = 0; i < 2048; ++i) out.Put(piece);  // 8 MB
            EXPECT_EQ(ThreadCount(), threads + 1);
            if (abandon) {
                out.Abandon();
            } else {
                EXPECT_FALSE(out.Commit());
                ::setrlimit(RLIMIT_FSIZE, &old);
                EXPECT_EQ(out.Error(), EFBIG);
                EXPECT_EQ(out.ErrorText(), dir / name + ": " + std::strerror(EFBIG));
            }
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old"});
            EXPECT_EQ(ReadFile(dir / "old"), "old");
        }
    }
    // The same output object writes the next file whole.
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "new"));
    for (int i = 0; i < 512; ++i) out.Put(piece);
    out.Abandon();
    ASSERT_TRUE(out.Open(dir / "new"));
    for (int i = 0; i < 512; ++i) out.Put(piece);
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(ReadFile(dir / "new").size(), 512 * piece.size());
}

TEST(OutputFile, ReplacesOnlyAfterCompleteWrite) {
    TempDir dir;
    WriteFile(dir / "out", "old");
    ::chmod((dir / "out").c_str(), 0640);
    {
        common::OutputFile out;
        ASSERT_TRUE(out.Open(dir / "out"));
        out.Printf("%s %d\n", "new", 1);
        EXPECT_EQ(ReadFile(dir / "out"), "old");  // not yet in place
        ASSERT_TRUE(out.Commit());
    }
    EXPECT_EQ(ReadFile(dir / "out"), "new 1\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out"});
}

TEST(OutputFile, AbandonedOutputLeavesNothing) {
    TempDir dir;
    WriteFile(dir / "keep", "old");
    {
        common::OutputFile out;
        ASSERT_TRUE(out.Open(dir / "keep"));
        out.Printf("partial");
        ASSERT_TRUE(out.Open(dir / "new"));
        out.Printf("partial");
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFile(dir / "keep"), "old");
}

// A new file has no name, not even a temporary one, until the commit; a
// file that takes its name meanwhile is replaced whole.
TEST(OutputFile, NewFileAppearsOnlyAtTheCommit) {
    TempDir dir;
    for (bool taken : {false, true}) {
        common::OutputFile out;
        ASSERT_TRUE(out.Open(dir / "new"));
        out.Put(std::string(300000, 'x'));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{}) << taken;
        if (taken) WriteFile(dir / "new", "meanwhile");
        ASSERT_TRUE(out.Commit()) << out.ErrorText();
        EXPECT_EQ(ReadFile(dir / "new"), std::string(300000, 'x'));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"new"});
        std::filesystem::remove(dir / "new");
    }
}

TEST(OutputFile, NewFileGetsUmaskPermissions) {
    TempDir dir;
    mode_t old = ::umask(027);
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "f"));
    ASSERT_TRUE(out.Commit());
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(OutputFile, FullDeviceAndMissingDirectoryFail) {
    common::OutputFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    full.Printf("%s\n", std::string(100000, 'x').c_str());
    EXPECT_FALSE(full.Commit());
    EXPECT_NE(full.ErrorText().find("/dev/full: "), std::string::npos);

    TempDir dir;
    common::OutputFile missing;
    EXPECT_FALSE(missing.Open(dir / "no/such/file"));
    EXPECT_EQ(missing.Error(), ENOENT);
}

}  // namespace

namespace {

TEST(TextInput, ReadErrorIsNotTheEndOfTheFile) {
    // Reading a directory fails with EISDIR on the first read.
    common::TextInput in;
    ASSERT_TRUE(in.Open("/"));
    EXPECT_EQ(in.Get(), -1);
    EXPECT_TRUE(in.Failed());
    EXPECT_EQ(in.ReadError(), EISDIR);

    testutil::TempDir dir;
    testutil::WriteFile(dir / "f", "x");
    ASSERT_TRUE(in.Open(dir / "f"));
    EXPECT_EQ(in.Get(), 'x');
    EXPECT_EQ(in.Get(), -1);
    EXPECT_FALSE(in.Failed());
}

}  // namespace

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

TEST(OutputFile, DescriptorNamesWriteThroughTheOpenFile) {
    TempDir dir;
    WriteFile(dir / "log", "old\n");
    int fd = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    {
        common::OutputFile out;
        ASSERT_TRUE(out.Open("/dev/fd/" + std::to_string(fd)));
        out.Printf("new\n");
        ASSERT_TRUE(out.Commit());
    }
    ::close(fd);
    EXPECT_EQ(ReadFile(dir / "log"), "old\nnew\n");  // appended, not replaced
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"log"});
}

TEST(OutputFile, DanglingLinkCreatesItsTarget) {
    TempDir dir;
    std::filesystem::create_symlink("real", dir / "link");
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / "link"));
    out.Printf("x");
    ASSERT_TRUE(out.Commit());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(dir / "real"), "x");
}

TEST(OutputFile, NameNearTheLengthLimit) {
    TempDir dir;
    std::string name(250, 'n');
    common::OutputFile out;
    ASSERT_TRUE(out.Open(dir / name));
    out.Printf("x");
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{name});
}

TEST(OutputFile, ReadOnlyFileIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    WriteFile(dir / "ro", "keep");
    ::chmod((dir / "ro").c_str(), 0444);
    common::OutputFile out;
    EXPECT_FALSE(out.Open(dir / "ro"));
    EXPECT_EQ(out.Error(), EACCES);
    EXPECT_EQ(ReadFile(dir / "ro"), "keep");
}

TEST(OutputFile, EmptyNameCannotBeCreated) {
    common::OutputFile out;
    EXPECT_FALSE(out.Open(""));
    EXPECT_EQ(out.Error(), ENOENT);
}

TEST(HeapWarmup, StoredBytesStayWhileTheHeapIsFaultedIn) {
    EXPECT_EQ(common::HeapWarmup::RoomForFile(1 << 20), 0u);
    const std::size_t room = common::HeapWarmup::RoomForFile(std::size_t{100} << 20);
    EXPECT_GT(room, std::size_t{30} << 20);
    EXPECT_LT(room, std::size_t{50} << 20);

    // Blocks are stored into while the thread faults in the memory they
    // lie in: every byte must read back as it was stored.
    common::HeapWarmup warmup;
    warmup.Start(std::size_t{48} << 20);
    std::vector<std::unique_ptr<char[]>> blocks;
    constexpr std::size_t kBlock = 3000;
    for (std::size_t i = 0; i < 16000; ++i) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
        std::memset(blocks.back().get(), static_cast<int>(i % 251) + 1, kBlock);
    }
    warmup.Stop();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const char expected = static_cast<char>(i % 251 + 1);
        ASSERT_EQ(std::count(blocks[i].get(), blocks[i].get() + kBlock, expected),
                  static_cast<std::ptrdiff_t>(kBlock))
            << "block " << i;
    }
    warmup.Stop();  // a second stop is harmless
}

}  // namespace

