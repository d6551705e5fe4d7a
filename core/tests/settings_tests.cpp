#include "core/errors.h"
#include "core/port_numbers.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace varek;

namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct ReadCase {
    const char* name;
    const char* content; // nullptr: no file at all
    quint8 zintor;
    quint8 token;
};

} // namespace

TEST(Settings, ReadsPortNumbers) {
    const ReadCase cases[] = {
        {"missing file", nullptr, 0, 0},
        {"plain", "[1]\ncom_zintor=3\ncom_token=5\n", 3, 5},
        {"hexadecimal", "[1]\ncom_zintor=$1F\ncom_token=0x10\n", 31, 16},
        {"not a number", "[1]\ncom_zintor=abc\ncom_token=\n", 0, 0},
        {"low 8 bits", "[1]\ncom_zintor=300\ncom_token=-1\n", 44, 255},
        {"CRLF, blanks, case", "[ 1 ]\r\n COM_Zintor = 7 \r\ncom_token=\"9\"\r\n", 7, 9},
        {"other section only", "[2]\ncom_zintor=3\n", 0, 0},
        {"key in a later section ignored", "[1]\ncom_zintor=4\n[x]\ncom_token=8\n", 4, 0},
        {"comment is not a key", "[1]\n;com_zintor=3\ncom_token=2", 0, 2},
        {"too large", "[1]\ncom_zintor=4294967296\n", 0, 0},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        if (c.content) writeFile(path, c.content);
        ComZintor = 99;
        ComToken = 99;
        readPortNumbers(Settings(path));
        EXPECT_EQ(ComZintor, c.zintor) << c.name;
        EXPECT_EQ(ComToken, c.token) << c.name;
    }
}

struct WriteCase {
    const char* name;
    const char* before; // nullptr: no file
    const char* after;
};

TEST(Settings, WritingKeepsEverythingElse) {
    const WriteCase cases[] = {
        {"new file", nullptr, "[1]\ncom_zintor=3\ncom_token=44\n"},
        {"empty file", "", "[1]\ncom_zintor=3\ncom_token=44\n"},
        {"replace values, keep key spelling and neighbours",
         "; top comment\n[0]\na=1\n[1]\nCom_Zintor = 7\nx=y\ncom_token=1\n\n[2]\nb=2\n",
         "; top comment\n[0]\na=1\n[1]\nCom_Zintor =3\nx=y\ncom_token=44\n\n[2]\nb=2\n"},
        {"CRLF kept, keys added at the end of the section", "[1]\r\nother=1\r\n\r\n[2]\r\nb=2\r\n",
         "[1]\r\nother=1\r\ncom_zintor=3\r\ncom_token=44\r\n\r\n[2]\r\nb=2\r\n"},
        {"section appended, last line without ending", "[2]\r\nb=2",
         "[2]\r\nb=2\r\n\r\n[1]\r\ncom_zintor=3\r\ncom_token=44\r\n"},
        {"mixed endings kept line by line", "[1]\ncom_token=1\r\n[2]\nb=2\r\n",
         "[1]\ncom_token=44\r\ncom_zintor=3\n[2]\nb=2\r\n"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        if (c.before) writeFile(path, c.before);
        ComZintor = 3;
        ComToken = 44;
        Settings settings(path);
        writePortNumbers(settings);
        EXPECT_EQ(readFile(path), QByteArray(c.after)) << c.name;
        readPortNumbers(settings);
        EXPECT_EQ(ComZintor, 3) << c.name;
        EXPECT_EQ(ComToken, 44) << c.name;
        // No temporary file is left beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << c.name;
    }
}

TEST(Settings, RefusedWriteNamesTheFileAndLeavesItAsItWas) {
    QTemporaryDir dir;
    // The settings path is a directory: nothing can replace it.
    const QString blocked = dir.filePath("settings.ini");
    ASSERT_TRUE(QDir().mkdir(blocked));
    Settings asDirectory(blocked);
    try {
        asDirectory.writeInteger("1", "com_zintor", 1);
        FAIL() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + blocked);
    }
    // A directory that does not exist.
    Settings nowhere(dir.filePath("missing/settings.ini"));
    EXPECT_THROW(nowhere.writeInteger("1", "com_zintor", 1), EFileError);
}

TEST(Settings, ReadOnlyDirectoryRefusesTheWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    writeFile(path, "[1]\ncom_zintor=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    Settings settings(path);
    try {
        settings.writeInteger("1", "com_zintor", 2);
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path);
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    EXPECT_EQ(readFile(path), QByteArray("[1]\ncom_zintor=1\n"));
}

TEST(Settings, WriteFollowsASymlinkAndKeepsThePermissions) {
    QTemporaryDir dir;
    const QString real = dir.filePath("real.ini");
    writeFile(real, "[1]\ncom_token=1\n");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = dir.filePath("settings.ini");
    ASSERT_TRUE(QFile::link(real, link));
    Settings(link).writeInteger("1", "com_token", 2);
    EXPECT_EQ(readFile(real), QByteArray("[1]\ncom_token=2\n"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file over 1 MiB is not a settings file: its keys are not read (the
// numbers are 0, however well formed its first lines), it is not rewritten,
// and its bytes stay as they were. A file of exactly 1 MiB is still read.
TEST(Settings, FileOverOneMebibyteIsNeitherReadNorRewritten) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    const QByteArray head("[1]\ncom_zintor=3\ncom_token=5\n");
    const QByteArray fits = head + QByteArray(maxSettingsFileBytes - head.size(), '\n');
    writeFile(path, fits);
    Settings settings(path);
    EXPECT_FALSE(settings.tooLarge());
    readPortNumbers(settings);
    EXPECT_EQ(ComZintor, 3);
    EXPECT_EQ(ComToken, 5);

    const QByteArray tooBig = fits + ';';
    writeFile(path, tooBig);
    EXPECT_TRUE(settings.tooLarge());
    readPortNumbers(settings);
    EXPECT_EQ(ComZintor, 0);
    EXPECT_EQ(ComToken, 0);
    EXPECT_EQ(settings.readString("1", "com_zintor"), std::nullopt);
    try {
        writePortNumbers(settings);
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path);
    }
    EXPECT_EQ(readFile(path), tooBig);
}

// A FIFO named settings.ini has no writer: reading it must not wait for one.
TEST(Settings, FifoReadsAsEmptyWithoutWaiting) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    ComZintor = 9;
    auto reading = std::async(std::launch::async, [path] { readPortNumbers(Settings(path)); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go (each writer that comes and leaves ends
        // one wait) before failing.
        while (reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int w = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        FAIL() << "reading a FIFO waits";
    }
    EXPECT_EQ(ComZintor, 0);
}

TEST(Settings, RegisterBackendAndItsRefusals) {
    struct Case {
        const char* name;
        const char* content;
        bool database;
        const char* connection; // nullptr: refused
        const char* inMessage;
    };
    const Case cases[] = {
        {"no section: the data directory", "[1]\ncom_zintor=3\n", false, "", nullptr},
        {"dbase", "[Register]\nBackend=dbase\nConnection=postgresql://h/db\n", false, "", nullptr},
        {"url",
         "[register]\nbackend = PostgreSQL\nconnection = postgresql://srv:5433/varek?sslmode=require\n", true,
         "postgresql://srv:5433/varek?sslmode=require", nullptr},
        {"service", "[Register]\nBackend=postgresql\nConnection=service=varek\n", true, "service=varek",
         nullptr},
        {"user without password", "[Register]\nBackend=postgresql\nConnection=postgresql://ivan@srv/varek\n",
         true, "postgresql://ivan@srv/varek", nullptr},
        {"unknown backend", "[Register]\nBackend=mysql\n", false, nullptr, "Backend=mysql"},
        {"no connection", "[Register]\nBackend=postgresql\n", false, nullptr, "Connection="},
        {"password in url", "[Register]\nBackend=postgresql\nConnection=postgresql://ivan:secret@srv/varek\n",
         false, nullptr, "пароль"},
        {"password parameter", "[Register]\nBackend=postgresql\nConnection=postgres://srv/varek?password=x\n",
         false, nullptr, "пароль"},
        {"password keyword", "[Register]\nBackend=postgresql\nConnection=host=srv dbname=v PASSWORD = x\n",
         false, nullptr, "пароль"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.ini");
        writeFile(path, c.content);
        if (!c.connection) {
            try {
                readRegisterBackend(Settings(path));
                ADD_FAILURE() << c.name << ": not refused";
            } catch (const EConvertError& e) {
                EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.inMessage))) << c.name;
                EXPECT_TRUE(e.message().contains(path)) << c.name;
            }
            continue;
        }
        const RegisterBackend b = readRegisterBackend(Settings(path));
        EXPECT_EQ(b.kind == RegisterBackend::Kind::Database, c.database) << c.name;
        EXPECT_EQ(b.connection, QString::fromUtf8(c.connection)) << c.name;
    }
}
