/*
 * Checks the socket, DCOM, web and OLEnterprise databases together with the client dataset that
 * opens through them. Opening a socket or DCOM connection ends here in an error state with a fixed
 * message, so the tests change settings and then read the state and the text, with no live server.
 * Storage is covered in two ways: objects are written to a property stream and read back, and
 * legacy binary records are built value by value in the order the reader takes them. The last test
 * edits rows of a property page, which reach the database through ApplyProperty.
 */
#include "sx/databases/RemoteDbs.h"

#include "sx/base/SStreams.h"
#include "sx/databases/DbKinds.h"
#include "sx/editors/PrpTrees.h"

#include "KindsFixture.h"

#include <gtest/gtest.h>

using namespace kinds;

namespace {

// The first argument is the host or computer name, the second the kind of connection, such as
// Socket or DCOM. The text must match the library's message letter for letter.
const QString s_remoteError = QStringLiteral(
    "Не удалось подключиться к серверу приложений '%1': соединения %2 на этой платформе не поддерживаются");

TEST(RemoteDbs, ConnectingFailsWithAClearMessageAndTheErrorState)
{
    TLinkedSocketDatabase socket(nullptr);
    // Setting the host is enough to start an attempt to connect; there is no separate call to
    // open, and the failure shows up in the state and not as an exception.
    socket.SetHost(QStringLiteral("appserver"));
    EXPECT_EQ(socket.GetState(), dbsError);
    EXPECT_EQ(socket.LastError(), s_remoteError.arg(QStringLiteral("appserver"), QStringLiteral("Socket")));
    try {
        // Here the same failure does become an exception. Its message is a heading, a carriage
        // return and then the stored last error, so both texts have to stay in step.
        socket.RequireConnection();
        FAIL();
    } catch (const ELinkedDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Подключение к базе данных не установлено:\r") + socket.LastError());
    }
    EXPECT_TRUE(socket.Component()->GetServerList().isEmpty());
}

TEST(RemoteDbs, EverySettingReconnectsEvenWhenUnchangedButTheServerDoesNot)
{
    TLinkedSocketDatabase socket(nullptr);
    socket.SetPort(211);
    // Disconnect clears the error left by the first SetPort. Without it the state would be
    // dbsError already, and the second SetPort would prove nothing.
    socket.Disconnect();
    EXPECT_EQ(socket.GetState(), dbsDisconnected);
    socket.SetPort(211);
    EXPECT_EQ(socket.GetState(), dbsError) << "the same value tried to open again";
    socket.Disconnect();
    socket.SetServerName(QStringLiteral("Other"));
    EXPECT_EQ(socket.GetState(), dbsDisconnected) << "the server name is a plain change";
}

TEST(RemoteDbs, TheClientDatasetFailsThroughItsDatabase)
{
    TLinkedDCOMDatabase dcom(nullptr);
    dcom.SetComputerName(QStringLiteral("host1"));
    // The dataset is made by the root folder of the database, which ties it to the connection
    // whose error it is expected to pass on.
    auto* dataset = static_cast<TLinkedClientDataset*>(dcom.RootFolder()->AddItem(TLinkedClientDataset::Class));
    // A failed open returns null and does not throw; the cause is then read from the status and
    // its text, which puts a prefix before the message of the database.
    EXPECT_EQ(dataset->OpenDataSet(nullptr), nullptr);
    EXPECT_EQ(dataset->Status(), dssDatabaseError);
    EXPECT_EQ(dataset->GetStatusText(),
        QStringLiteral("Ошибка подключения БД: ") + s_remoteError.arg(QStringLiteral("host1"), QStringLiteral("DCOM")));
    EXPECT_TRUE(dataset->ProviderNames().isEmpty());
    EXPECT_TRUE(dataset->SupportsIndexes());
}

TEST(RemoteDbs, KeysFollowTheDispatchKeysInTheKindsOrder)
{
    TLinkedWebDatabase web(nullptr);
    web.SetServerName(QStringLiteral("Srv"));
    web.SetServerGuid(QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    web.SetAgent(QStringLiteral("agent"));
    web.SetProxy(QStringLiteral("proxy"));
    web.SetProxyByPass(QStringLiteral("local"));
    web.SetURL(QStringLiteral("http://srv/x"));
    web.SetUserName(QStringLiteral("u"));
    web.SetPassword(QStringLiteral("plain secret"));
    auto ps = written(web);
    // The comparison covers order as well as content: the common database keys come first, then
    // the server name and GUID, then the settings of the web connection.
    EXPECT_EQ(itemNames(*ps),
        (QStringList {"Name", "Id", "Items", "ServerName", "ServerGuid", "Agent", "Proxy", "ProxyByPass", "URL",
            "UserName", "Password"}));
    EXPECT_EQ(ps->ReadString(QStringLiteral("Password"), QString()), QStringLiteral("plain secret"));

    TLinkedWebDatabase read(nullptr);
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(read.URL(), QStringLiteral("http://srv/x"));
    EXPECT_EQ(read.Password(), QStringLiteral("plain secret"));
    EXPECT_EQ(read.ServerGuid(), QStringLiteral("{00000000-0000-0000-0000-000000000001}"));
    // Loading has to bypass the reconnecting that the setters do, otherwise a document with an
    // unreachable server would come up in the error state.
    EXPECT_EQ(read.GetState(), dbsDisconnected) << "reading a document connects nowhere";

    TLinkedSocketDatabase socket(nullptr);
    auto empty = written(socket);
    EXPECT_FALSE(itemNames(*empty).contains(QStringLiteral("Port"))) << "port 0 is not written";
}

TEST(RemoteDbs, LegacyRecordsBeginWithTheKindsAndTheDispatchVersions)
{
    TLinkedDCOMDatabase dcom(nullptr);
    // A record opens with the version of the kind and the version of the dispatch part, followed
    // by the common database values and the strings. Dispatch version 0 is accepted here, version
    // 1 in the socket record below.
    EXPECT_TRUE(readLegacy(
        dcom, Record().i32(1).i32(0).database("Remote", true, true, 4).str("Srv").str("{g}").str("pc7").bytes()));
    EXPECT_EQ(dcom.Name, QStringLiteral("Remote"));
    EXPECT_EQ(dcom.Id, 4);
    EXPECT_TRUE(dcom.KeepConnection);
    EXPECT_EQ(dcom.ServerName(), QStringLiteral("Srv"));
    EXPECT_EQ(dcom.ComputerName(), QStringLiteral("pc7"));
    EXPECT_EQ(dcom.GetState(), dbsDisconnected);

    TLinkedSocketDatabase socket(nullptr);
    EXPECT_TRUE(readLegacy(socket,
        Record()
            .i32(1)
            .i32(1)
            .database("S", false, false, 2)
            .str("")
            .str("")
            .str("h")
            .str("10.0.0.1")
            .str("{i}")
            .i32(211)
            .bytes()));
    EXPECT_EQ(socket.Port(), 211);
    EXPECT_EQ(socket.Address(), QStringLiteral("10.0.0.1"));

    // Each pair raises one of the two versions to 2 while the other stays at 1, so both checks are
    // exercised separately. The message names the class, whichever version was too new.
    for (const auto& [socketVersion, dispatchVersion] : {std::pair {2, 1}, std::pair {1, 2}}) {
        TLinkedSocketDatabase newer(nullptr);
        try {
            readLegacy(newer, Record().i32(socketVersion).i32(dispatchVersion).database("S", false, false, 2).bytes());
            FAIL();
        } catch (const EVersionMismatch& e) {
            EXPECT_EQ(e.message(),
                QStringLiteral("Необходимо обновить версию программы, т.к. произошла ошибка версии при считывании "
                               "[TLinkedSocketDatabase]"));
        }
    }
    // The record stops after one string, so the reader runs out of bytes. That must surface as
    // EReadError and not as a half-filled object that counts as read.
    TLinkedOLEnterpriseDatabase truncated(nullptr);
    EXPECT_THROW(
        readLegacy(truncated, Record().i32(1).i32(1).database("S", false, false, 2).str("x").bytes()), EReadError);
}

TEST(RemoteDbs, ClientDatasetStoresProviderAndCommand)
{
    TLinkedDCOMDatabase dcom(nullptr);
    auto* dataset = static_cast<TLinkedClientDataset*>(dcom.RootFolder()->AddItem(TLinkedClientDataset::Class));
    dataset->ProviderName = QStringLiteral("prvPumps");
    dataset->CommandText = QStringLiteral("select 1");
    dataset->Filter = QStringLiteral("a = 1");
    dataset->FilterCaseInsens = true; // not kept: filter support 1
    auto ps = written(*dataset);
    // FilterCaseInsens was set to true above, yet no key for it appears in the list; the object
    // read back below therefore has it false.
    EXPECT_EQ(itemNames(*ps), (QStringList {"Name", "ID", "Filter", "BrowserSize", "ProviderName", "CommandText"}));
    // This dataset gets its database directly and no folder, which is enough for loading, as
    // nothing here opens it.
    TLinkedClientDataset read(&dcom, nullptr);
    read.LoadFromPropertyStream(*ps);
    EXPECT_EQ(read.ProviderName, QStringLiteral("prvPumps"));
    EXPECT_FALSE(read.FilterCaseInsens);

    TLinkedClientDataset legacy(&dcom, nullptr);
    EXPECT_TRUE(readLegacy(legacy, Record().i32(1).dataset("Old", 5, false, "", 1).str("prv").str("cmd").bytes()));
    EXPECT_EQ(legacy.Name, QStringLiteral("Old"));
    EXPECT_EQ(legacy.ID, 5);
    EXPECT_EQ(legacy.Filter, QStringLiteral("qty = 1"));
    EXPECT_TRUE(legacy.Filtered);
    EXPECT_EQ(legacy.BrowserSize, QPoint(640, 480));
    EXPECT_EQ(legacy.BrowserStyle, 2);
    EXPECT_EQ(legacy.CommandText, QStringLiteral("cmd"));
}

TEST(RemoteDbs, TheTransportRowsSetTheirSettingAndReconnect)
{
    InitializeDbDefs();
    TLinkedSocketDatabase socket(nullptr);
    TRootProperties page;
    socket.FillProperties(page);
    auto* port = pageRowAs<TPropertyInteger>(page, dprPort);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->Caption, QStringLiteral("Номер порта"));
    // Changing the row alone leaves the database as it was; ApplyProperty carries the value over
    // and, for the port, tries to connect again.
    port->Value = 211;
    socket.ApplyProperty(*port);
    EXPECT_EQ(socket.Port(), 211);
    EXPECT_EQ(socket.GetState(), dbsError) << "the setting reopened the connection";
    auto* server = pageRowAs<TPropertyText>(page, dprServerName);
    ASSERT_TRUE(server);
    server->Text = QStringLiteral("Heat.Server");
    socket.ApplyProperty(*server);
    EXPECT_EQ(socket.ServerName(), QStringLiteral("Heat.Server"));

    TLinkedWebDatabase web(nullptr);
    web.SetPassword(QStringLiteral("s3cret"));
    TRootProperties webPage;
    web.FillProperties(webPage);
    EXPECT_EQ(pageRow(webPage, dprPassword)->GetText(), QStringLiteral("s3cret")) << "shown as plain text";
    QStringList items;
    static_cast<TPropertyTextComboUser*>(pageRow(webPage, dprServerName))->GetItems(items);
    EXPECT_TRUE(items.isEmpty()) << "no application servers here";
}

} // namespace
