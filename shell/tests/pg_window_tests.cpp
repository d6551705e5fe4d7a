// The window over a register on a PostgreSQL server started by the test:
// the start from settings.ini, the editors when another workstation saved
// first, a key with its rights as one transaction.

#include "core/recording_messages.h"
#include "keys/ui/key_ops.h"
#include "keys/ui/rights_model.h"
#include "keys/ui/tests/key_editor_support.h"
#include "register/tests/pg_support.h"
#include "register/ui/objects_ops.h"
#include "register/ui/tests/ed_test_support.h"
#include "shell/t_vareklocal.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace varek;
using namespace varek::test;

namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

qint64 countIn(const QString& url, const QString& sql) {
    PgConnection c(url);
    c.connect();
    return c.exec(sql).integer(0, 0);
}

} // namespace

class PgWindowTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    RecordingMessages m_messages;
    QString m_url;

    QString settingsPath() const { return m_home->path() + "/settings.ini"; }

    // A database with one object and its controller 7, and a window
    // started on it from the settings.
    std::unique_ptr<TTVarekLocal> started() {
        m_url = registerDatabase();
        VarekRegister seed;
        seed.openDatabase(m_url);
        DurableUnit::run(seed, [&] {
            addRow(seed.taObj(), {{field::objNum, 1}, {field::objName, QStringLiteral("Склад")}});
            addRow(seed.taCtrl(), {{field::objNum, 1},
                                   {field::ctrlName, QStringLiteral("Ворота")},
                                   {field::serNum, 7},
                                   {field::openTime, 5}});
        });
        writeFile(settingsPath(),
                  ("[1]\ncom_zintor=0\n[Register]\nBackend=postgresql\nConnection=" + m_url + "\n").toUtf8());
        auto w = std::make_unique<TTVarekLocal>(&m_messages);
        if (!w->FormCreate()) qWarning() << m_messages.texts(RecordingMessages::Shown::Plain);
        return w;
    }

private slots:
    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("VAREK_HOME", m_home->path().toUtf8());
        m_messages = RecordingMessages();
    }

    void cleanup() { m_home.reset(); }

    void startOpensTheServersRegisterAndSaysWhereItIs() {
        auto w = started();
        QCOMPARE(w->reg().backend(), VarekRegister::Backend::Database);
        QCOMPARE(w->reg().taObj().recordCount(), 1);
        auto* line = w->findChild<QLabel*>("laRegister");
        QVERIFY(line);
        QVERIFY2(line->text().startsWith(QStringLiteral("Реестр: PostgreSQL ")), qPrintable(line->text()));
        QVERIFY(m_messages.shown.isEmpty());
    }

    void startRefusalsSayWhy_data() {
        QTest::addColumn<QString>("registerSection");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such database")
            << "Backend=postgresql\nConnection=" + TestPgServer::shared().urlOf("no_such_db")
            << QStringLiteral("Не удалось открыть реестр на сервере PostgreSQL.") << QString();
        QTest::newRow("password in the settings")
            << "Backend=postgresql\nConnection=postgresql://ivan:secret@localhost/varek" << QString()
            << QStringLiteral("пароль");
        QTest::newRow("no tables yet")
            << QString() << QStringLiteral("Не удалось открыть реестр на сервере PostgreSQL.")
            << QStringLiteral("varek-register init");
    }
    void startRefusalsSayWhy() {
        QFETCH(QString, registerSection);
        QFETCH(QString, firstLine);
        QFETCH(QString, reason);
        if (registerSection.isEmpty())
            registerSection = "Backend=postgresql\nConnection=" + TestPgServer::shared().createDatabase();
        const QByteArray settings = ("[1]\ncom_zintor=3\n[Register]\n" + registerSection + "\n").toUtf8();
        writeFile(settingsPath(), settings);
        auto w = std::make_unique<TTVarekLocal>(&m_messages);
        QVERIFY(!w->FormCreate());
        const QStringList plain = m_messages.texts(RecordingMessages::Shown::Plain);
        QCOMPARE(plain.size(), 1);
        if (!firstLine.isEmpty()) QCOMPARE(plain[0].section(u'\n', 0, 0), firstLine);
        QVERIFY2(plain[0].contains(reason), qPrintable(plain[0]));
        QVERIFY(plain[0].section(u'\n', 1).size() > 0 || firstLine.isEmpty());
        w->close();
        QFile f(settingsPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), settings); // a failed start writes nothing
    }

    // The editor comes back with what was typed when another workstation
    // saved the object first; the second save goes over the fresh row.
    void editorKeepsTheTypingWhenTheObjectChangedMeanwhile() {
        auto w = started();
        VarekRegister other;
        other.openDatabase(m_url);
        DurableUnit::run(other, [&] {
            other.taObj().edit();
            other.taObj().setFieldValue(field::addr, QStringLiteral("ул. Мира, 1"));
            other.taObj().post();
        });
        QString again;
        whenModal([&](QDialog* first) {
            setEdit(first, "edName", QStringLiteral("Склад №2"));
            whenModal([&](QDialog* second) {
                again = child<QLineEdit>(second, "edName")->text();
                click(second, "bbSave");
            });
            click(first, "bbSave");
        });
        DurableUnit::run(w->reg(), [&] { ObjectsOperations(w->reg(), m_messages, w.get()).editObject(); });
        QCOMPARE(again, QStringLiteral("Склад №2"));
        const QStringList plain = m_messages.texts(RecordingMessages::Shown::Plain);
        QCOMPARE(plain.size(), 1);
        QVERIFY2(plain[0].startsWith(QStringLiteral("Запись изменена на другом рабочем месте")),
                 qPrintable(plain[0]));
        QVERIFY(
            waitFor([&] { return other.taObj().asString(field::objName) == QStringLiteral("Склад №2"); }));
        // The address the other workstation saved stays: the editor does not change it.
        QCOMPARE(other.taObj().asString(field::addr), QStringLiteral("ул. Мира, 1"));
        QCOMPARE(w->reg().taObj().asString(field::addr), QStringLiteral("ул. Мира, 1"));
    }

    // The key editor comes back with the holder and the rights as typed when
    // another workstation saved the key first; the second save goes over the
    // fresh row and its access rows.
    void keyEditorKeepsTheTypingWhenTheKeyChangedMeanwhile() {
        auto w = started();
        const QString code = QStringLiteral("01B2F5107C3A0086");
        VarekRegister other;
        other.openDatabase(m_url);
        DurableUnit::run(other, [&] {
            addRow(other.taTokens(), {{field::tokenCode, code},
                                      {field::tokenCard, QStringLiteral("178.12412")},
                                      {field::userName, QStringLiteral("Иванов")},
                                      {field::status, 1}});
            addRow(other.taTC(), {{field::tokenCode, code}, {field::serNum, 7}});
        });
        QVERIFY(waitFor(
            [&] { return w->reg().taTokens().recordCount() == 1 && w->reg().taTC().recordCount() == 1; }));
        DurableUnit::run(other, [&] {
            other.taTokens().edit();
            other.taTokens().setFieldValue(field::userName, QStringLiteral("Иванов И."));
            other.taTokens().post();
        });

        int shown = 0;
        QString nameAgain;
        bool rightClearedAgain = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            auto* frm = qobject_cast<TfrmEdToken*>(QApplication::activeModalWidget());
            if (!frm || !frm->isVisible() || frm->property("scripted").toBool()) return;
            frm->setProperty("scripted", true);
            if (++shown == 1) {
                frm->edName->setText(QStringLiteral("Петров"));
                frm->setNodeChecked(1, false); // the right to controller 7
            } else {
                nameAgain = frm->edName->text();
                rightClearedAgain = frm->rights().checkState(frm->rights().nodeAt(1)) == Qt::Unchecked;
            }
            frm->bbSave->click();
        });
        poll.start();
        guarded(m_messages, [&] {
            DurableUnit::run(w->reg(),
                             [&] { KeyOperations(w->reg(), m_messages, w.get()).ToolButton8Click(); });
        });
        poll.stop();
        QCOMPARE(shown, 2);
        QCOMPARE(nameAgain, QStringLiteral("Петров"));
        QVERIFY(rightClearedAgain);
        // One refusal between the two shows (each show also says that the
        // reader's port, not set here, cannot be opened).
        const QStringList refusals = m_messages.texts(RecordingMessages::Shown::Plain)
                                         .filter(QStringLiteral("Запись изменена на другом рабочем месте"));
        QCOMPARE(refusals.size(), 1);
        QVERIFY(m_messages.texts(RecordingMessages::Shown::Error).isEmpty());
        QCOMPARE(countIn(m_url, "SELECT count(*) FROM tokens WHERE user_name = 'Петров'"), 1);
        QCOMPARE(countIn(m_url, "SELECT count(*) FROM tc"), 0);
    }

    // A key whose right cannot be written (its controller was deleted at
    // another workstation) is not saved at all: neither the key row nor
    // any access row reaches the server.
    void aKeyGoesWithItsRightsOrNotAtAll() {
        auto w = started();
        VarekRegister other;
        other.openDatabase(m_url);
        DurableUnit::run(other, [&] { other.taCtrl().deleteRecord(); });
        whenShown([](TfrmEdToken& f) {
            f.edName->setText(QStringLiteral("Иванов"));
            f.edToken->setText(QStringLiteral("01B2F5107C3A0086"));
            f.setNodeChecked(1, true);
            f.bbSave->click();
        });
        guarded(m_messages, [&] {
            DurableUnit::run(w->reg(),
                             [&] { KeyOperations(w->reg(), m_messages, w.get()).ToolButton13Click(); });
        });
        QCOMPARE(countIn(m_url, "SELECT count(*) FROM tokens"), 0);
        QCOMPARE(countIn(m_url, "SELECT count(*) FROM tc"), 0);
        QCOMPARE(w->reg().taTokens().recordCount(), 0);
        const QStringList errors = m_messages.texts(RecordingMessages::Shown::Error);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].contains(QStringLiteral("Ключ не сохранён")), qPrintable(errors[0]));
        QVERIFY2(errors[0].contains(QStringLiteral("удалён на другом рабочем месте")), qPrintable(errors[0]));
    }
};

QTEST_MAIN(PgWindowTests)
#include "pg_window_tests.moc"
