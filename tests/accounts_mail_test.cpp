// Registration, passwords and mail over real sockets.
#include "chat_fixture.h"

#include <future>

#include "commands/attempt_throttle.h"
#include "storage/password_hash.h"
#include "storage/text_file.h"
#include "storage/user_database.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string LegacyRecord(const std::string& nick, const std::string& password) {
    return nick + "\r\n" + EncodePassword(nick, password) + "\r\nY\r\nN\r\nN\r\nN\r\n";
}

class Accounts : public ChatServerFixture {
protected:
    // Chooses a registered nickname and answers its password prompt.
    void AnswerPrompt(TestClient& c, const std::string& nick, const std::string& password) {
        c.ExpectBanner("Hello there.\r\n");
        c.Send(nick + "\r\n");
        EXPECT_EQ(c.Read(nick + "\r\nPassword: "), nick + "\r\nPassword: ");
        c.Send(password + "\r\n");
    }
    // Logs in, and reads the advice a password of the old form gets.
    void LoginRegistered(TestClient& c, const std::string& nick, const std::string& password, int messages = 0) {
        AnswerPrompt(c, nick, password);
        const std::string in = "*** You have " + std::to_string(messages) + " messages.\r\nWelcome!\r\n*** " + nick + " joined\r\n";
        EXPECT_EQ(c.ReadUntil(" joined\r\n"), in);
        if (!IsPasswordHash(StoredPassword(nick))) {
            EXPECT_EQ(c.ReadUntil(" protect it.\r\n").find("*** Your"), 0u);
        }
    }
    void RefusedPassword(TestClient& c, const std::string& nick, const std::string& password) {
        AnswerPrompt(c, nick, password);
        EXPECT_EQ(c.Read("*** Bad password, try another nick: "), "*** Bad password, try another nick: ");
    }
    std::string StoredPassword(const std::string& nick) {
        std::string stored;
        OnServer([&](ChatServer& s) {
            auto& users = s.state().users;
            stored = users.RecordLine(users.FindUserRecord(nick), UserDatabase::kPassword);
        });
        return stored;
    }
    // Waits until user.dat on disk holds `text`: what a kill -9 would leave.
    bool OnDisk(const std::string& text) {
        for (int i = 0; i < 300; ++i) {
            if (ReadFileBytes(dataDir_ / "user.dat").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

TEST_F(Accounts, RegisterThenLogInWithThePassword) {
    ASSERT_TRUE(StartServer());
    {
        TestClient ann(port_);
        ann.Login("Ann");
        ann.Send("/reg secret\r\n");
        EXPECT_EQ(ann.Read("/reg secret\r\n*** You have been registered.\r\n"),
                  "/reg secret\r\n*** You have been registered.\r\n");
        // The password is stored as a hash, and reaches disk on its own.
        const std::string stored = StoredPassword("Ann");
        EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
        EXPECT_TRUE(OnDisk("Ann\r\n" + stored + "\r\nY\r\nN\r\nN\r\nN\r\n"));
    }
    TestClient wrong(port_);
    RefusedPassword(wrong, "Ann", "secreT");
    TestClient ann(port_);
    LoginRegistered(ann, "Ann", "secret");
    for (const auto& line : observer_.LogLines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// A user.dat cut short by hand ends in part of a record; a nickname
// registered after it must still ask for its password next time.
TEST_F(Accounts, RegistrationAfterACutShortFileAsksForThePassword) {
    ASSERT_TRUE(StartServer({{"user.dat", "Bob\r\nlost\r\nY\r\n"}}));
    {
        TestClient ann(port_);
        ann.Login("Ann");
        ann.Send("/reg secret\r\n");
        EXPECT_EQ(ann.Read("/reg secret\r\n*** You have been registered.\r\n"),
                  "/reg secret\r\n*** You have been registered.\r\n");
    }
    TestClient ann(port_);
    LoginRegistered(ann, "Ann", "secret");
}

struct CommandCase {
    std::string line, reply;
};

TEST_F(Accounts, RegAndPassReplies) {
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "old")}}));
    TestClient carol(port_);
    carol.Login("carol");
    const std::vector<CommandCase> unregistered = {
        {"/pass new", "*** You haven't registered.  Type /reg <password> to register now.\r\n"},
        {"/pass", "*** You haven't registered.  Type /reg <password> to register now.\r\n"},
        {"/reg", "*** Useage: /reg <password>\r\n"},
        {"/REG x", "*** No such command.\r\n"},
        {"/PASS x", "*** No such command.\r\n"},
    };
    for (const auto& c : unregistered) {
        SCOPED_TRACE(c.line);
        carol.Send(c.line + "\r\n");
        EXPECT_EQ(carol.Read(c.line + "\r\n" + c.reply), c.line + "\r\n" + c.reply);
    }
    TestClient bob(port_);
    LoginRegistered(bob, "Bob", "old");
    const std::vector<CommandCase> registered = {
        {"/pass", "*** Useage: /pass <new password>\r\n"},
        {"/reg again", "*** You may not reregister.\r\n"},
        // A longer word that begins with the command is the command: the
        // password starts at the 7th character, inside the word.
        {"/passwordXY", "*** New password set.\r\n"},
    };
    for (const auto& c : registered) {
        SCOPED_TRACE(c.line);
        bob.Send(c.line + "\r\n");
        EXPECT_EQ(bob.Read(c.line + "\r\n" + c.reply), c.line + "\r\n" + c.reply);
    }
    bob.CloseSocket();
    ASSERT_TRUE(observer_.WaitForLog("Client disconnecting: Bob"));
    TestClient again(port_);
    LoginRegistered(again, "Bob", "ordXY");
    // "/pass" and two blanks sets a password of one blank.
    again.Send("/pass  \r\n");
    EXPECT_EQ(again.Read("/pass  \r\n*** New password set.\r\n"), "/pass  \r\n*** New password set.\r\n");
    again.CloseSocket();
    ASSERT_TRUE(observer_.WaitForLog("Client disconnecting: Bob"));
    TestClient blank(port_);
    LoginRegistered(blank, "Bob", " ");
}

// A legacy value falls to any guess of the right length and first letter:
// it still opens (stored files rely on it), but a login never rewrites it,
// or the guesser's password would lock its owner out; the user is told to
// replace it, and a /pass that does is logged with its address.
TEST_F(Accounts, LegacyPasswordsStillOpenButAreNeverRewrittenAtLogin) {
    ASSERT_EQ(EncodePassword("Bob", "secret"), EncodePassword("Bob", "sxxxxx"));
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret")}}));
    const std::string weak =
        "*** Your password is stored in an old, weak form.  Type /pass <new password> to protect it.\r\n";
    {
        TestClient guesser(port_, "127.0.0.9");
        AnswerPrompt(guesser, "Bob", "sxxxxx");
        EXPECT_EQ(guesser.ReadUntil(weak), "*** You have 0 messages.\r\nWelcome!\r\n*** Bob joined\r\n" + weak);
    }
    ASSERT_TRUE(observer_.WaitForLog("Client disconnecting: Bob"));
    EXPECT_EQ(StoredPassword("Bob"), EncodePassword("Bob", "secret"));
    TestClient bob(port_);
    AnswerPrompt(bob, "Bob", "secret");
    EXPECT_EQ(bob.ReadUntil(weak), "*** You have 0 messages.\r\nWelcome!\r\n*** Bob joined\r\n" + weak);
    bob.Send("/pass better\r\n");
    EXPECT_EQ(bob.Read("/pass better\r\n*** New password set.\r\n"), "/pass better\r\n*** New password set.\r\n");
    EXPECT_TRUE(IsPasswordHash(StoredPassword("Bob")));
    EXPECT_TRUE(observer_.WaitForLog("127.0.0.1: Bob replaced a password stored in the old, weak form."));
}

TEST_F(Accounts, WrongPasswordsDelayOnlyTheGuesser) {
    options_.badPasswordDelay = 2s;
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret")}}));
    TestClient other(port_);
    other.Login("other");
    TestClient guesser(port_);
    guesser.ExpectBanner("Hello there.\r\n");
    guesser.Send("Bob\r\n");
    guesser.Read("Bob\r\nPassword: ");
    // A burst of guesses: the second waits behind the first one's delay.
    guesser.Send("guess1\r\nBob\r\nguess2\r\n");
    EXPECT_EQ(guesser.Read("*** Bad password, try another nick: "), "*** Bad password, try another nick: ");
    // Meanwhile everybody else is served at once.
    other.Send("still quick\r\n");
    EXPECT_EQ(other.Read("still quick\r\n<other> still quick\r\n"), "still quick\r\n<other> still quick\r\n");
    EXPECT_EQ(other.Collect(), "");
    // Only now does the guesser's next line come through.
    EXPECT_EQ(guesser.Read("Bob\r\nPassword: *** Bad password, try another nick: "),
              "Bob\r\nPassword: *** Bad password, try another nick: ");
}

// After a few wrong passwords for one nickname from one address, that
// address waits before it is asked for the password again; the nickname
// stays free meanwhile, and neither its owner elsewhere nor the address's
// other nicknames wait.
TEST_F(Accounts, RepeatedWrongPasswordsHoldBackOnlyThatAddressAndNickname) {
    options_.badPasswordDelay = 0ms;
    options_.failedPasswordFirstHold = 1500ms;
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret") + LegacyRecord("Ann", "a")}}));
    TestClient guesser(port_);
    guesser.ExpectBanner("Hello there.\r\n");
    for (int i = 0; i < AttemptThrottle::kFreeFailures; ++i) {
        const std::string guess = "guess" + std::to_string(i);
        guesser.Send("bob\r\n" + guess + "\r\n");
        EXPECT_EQ(guesser.Read("bob\r\nPassword: *** Bad password, try another nick: "),
                  "bob\r\nPassword: *** Bad password, try another nick: ");
    }
    guesser.Send("bob\r\n");
    EXPECT_EQ(guesser.Read("bob\r\n"), "bob\r\n");
    // While the guesser waits, the owner logs in from another address, and
    // the same address logs in under another nickname.
    TestClient owner(port_, "127.0.0.2");
    LoginRegistered(owner, "Bob", "secret");
    TestClient neighbour(port_);
    LoginRegistered(neighbour, "Ann", "a");
    OnServer([](ChatServer& s) {
        int held = 0;
        s.Clients().ForEachClientDown([&](TTcpSrvClient& c) { held += c.Paused() ? 1 : 0; });
        EXPECT_EQ(held, 1);
    });
    EXPECT_EQ(guesser.Read("*** That nickname is in use.  Try another.\r\nNickname: "),
              "*** That nickname is in use.  Try another.\r\nNickname: ");
    // Each failure is logged with the address and the nickname, never the password.
    int failures = 0;
    for (const auto& line : observer_.LogLines()) {
        EXPECT_EQ(line.find("guess"), std::string::npos) << line;
        failures += line.ends_with("] 127.0.0.1: Bob failed to log in.  Bad password.") ? 1 : 0;
    }
    EXPECT_EQ(failures, AttemptThrottle::kFreeFailures);
}

// Past 20 failed logins a minute for one nickname, the log sums the rest
// up once the minute is over: guessers cannot fill the day's log with them.
TEST_F(Accounts, FailedLoginsOfOneNicknamePastTwentyAMinuteAreSummedUp) {
    options_.badPasswordDelay = 0ms;
    options_.failedPasswordFirstHold = 0ms;
    options_.rateSweepTick = 20ms;
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret")}}));
    TestClient guesser(port_);
    guesser.ExpectBanner("Hello there.\r\n");
    for (int i = 0; i < 25; ++i) {
        guesser.Send("bob\r\nguess\r\n");
        EXPECT_EQ(guesser.Read("bob\r\nPassword: *** Bad password, try another nick: "),
                  "bob\r\nPassword: *** Bad password, try another nick: ");
    }
    const auto logged = [&] {
        const auto lines = observer_.LogLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.ends_with("] 127.0.0.1: Bob failed to log in.  Bad password.");
        });
    };
    EXPECT_EQ(logged(), 20);
    clock_.Advance(61s);
    EXPECT_TRUE(observer_.WaitForLog("] 5 more failed logins for Bob in the last minute."));
    EXPECT_EQ(logged(), 20);
}

// A nickname guessed at from many places is held after 20 failures in
// all. Its owner's places (kept in a file of their own, so a restart keeps
// them) are checked at once; places that never failed on it share 10
// checks a minute; a place that failed waits out the hold. Whoever waits
// longer than a moment is told why and for how long, instead of a prompt
// that never comes.
TEST_F(Accounts, ANicknameGuessedFromManyAddressesIsHeldForAllButItsOwner) {
    options_.badPasswordDelay = 0ms;
    options_.failedPasswordFirstHold = 1min;
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret")}}));
    {
        TestClient owner(port_, "127.0.0.50");
        LoginRegistered(owner, "Bob", "secret");
    }
    WaitForWrites();
    const auto file = dataDir_ / "owner-addresses";
    EXPECT_TRUE(ReadFileBytes(file).starts_with("Bob\t127.0.0.50\t")) << ReadFileBytes(file);
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(RestartServer());

    // Four wrong guesses from each of five places: none of them is held on
    // its own account, but the nickname is held now.
    const std::string badPassword = "bob\r\nPassword: *** Bad password, try another nick: ";
    std::vector<std::unique_ptr<TestClient>> guessers;
    for (int place = 1; place <= 5; ++place) {
        guessers.push_back(std::make_unique<TestClient>(port_, "127.0.0." + std::to_string(place)));
        guessers.back()->ExpectBanner("Hello there.\r\n");
        for (int i = 0; i < 4; ++i) {
            guessers.back()->Send("bob\r\nguess\r\n");
            EXPECT_EQ(guessers.back()->Read(badPassword), badPassword);
        }
    }
    const std::string told =
        "bob\r\n*** Too many wrong passwords for this nickname lately.  Try again in 1 minutes.\r\nNickname: ";
    // A place that failed waits out the hold, and is told so.
    guessers.front()->Send("bob\r\n");
    EXPECT_EQ(guessers.front()->Read(told), told);
    // Ten places that never failed on it are asked at once; the eleventh is told to wait.
    std::vector<std::unique_ptr<TestClient>> fresh;
    for (int place = 6; place <= 16; ++place) {
        fresh.push_back(std::make_unique<TestClient>(port_, "127.0.0." + std::to_string(place)));
        fresh.back()->ExpectBanner("Hello there.\r\n");
        fresh.back()->Send("bob\r\n");
        const std::string expected = place <= 15 ? "bob\r\nPassword: " : told;
        EXPECT_EQ(fresh.back()->Read(expected), expected) << place;
    }
    // The owner, at a place the file remembers, is asked at once.
    TestClient owner(port_, "127.0.0.50");
    LoginRegistered(owner, "Bob", "secret");
}

// The legacy value "Error" would open for any password of 256 characters.
TEST_F(Accounts, LegacyErrorValueOpensForNobody) {
    ASSERT_TRUE(StartServer({{"user.dat", "Eve\r\nError\r\nY\r\nN\r\nN\r\nN\r\n"}}));
    TestClient c(port_);
    RefusedPassword(c, "Eve", std::string(256, 'x'));
}

// The password workers serve logins before password changes, and only so
// many changes wait: beyond that the user is told to try again later.
TEST_F(Accounts, PasswordWorkersServeLoginsFirstAndKeepTheQueueBounded) {
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "secret")}}));
    TestClient carol(port_);
    carol.Login("carol");
    // Every worker busy until the test lets it go, and a full queue of changes behind them.
    std::vector<std::promise<void>> release(PasswordWorker::kWorkers);
    std::size_t queued = 0;
    OnServer([&](ChatServer& s) {
        for (auto& r : release)
            s.state().passwords.Submit(PasswordWorker::Priority::kChange,
                                       [gate = r.get_future().share()] { gate.wait(); }, [] {});
        for (std::size_t i = 0; i < PasswordWorker::kMaxWaitingJobs; ++i)
            queued += s.state().passwords.Submit(PasswordWorker::Priority::kChange, [] {},
                                                 [&s] { s.Log("change done"); }) ? 1 : 0;
    });
    EXPECT_EQ(queued, PasswordWorker::kMaxWaitingJobs);
    const std::string busy = "*** The server is busy.  Please try again in a moment.\r\n";
    carol.Send("/reg pw\r\n");
    EXPECT_EQ(carol.Collect(), "/reg pw\r\n" + busy);
    OnServer([](ChatServer& s) { EXPECT_LT(s.state().users.FindUserRecord("carol"), 0); });

    TestClient bob(port_);
    AnswerPrompt(bob, "Bob", "secret");
    // The login waits behind the busy workers too.
    std::size_t waiting = 0;
    for (int i = 0; i < 500 && waiting <= PasswordWorker::kMaxWaitingJobs; ++i) {
        OnServer([&](ChatServer& s) { waiting = s.state().passwords.Waiting(); });
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(waiting, PasswordWorker::kMaxWaitingJobs + 1);
    // One worker free: the login goes first.
    release[0].set_value();
    EXPECT_EQ(bob.ReadUntil(" joined\r\n"), "*** You have 0 messages.\r\nWelcome!\r\n*** Bob joined\r\n");
    ASSERT_TRUE(observer_.WaitForLog("change done"));
    for (std::size_t i = 1; i < release.size(); ++i) release[i].set_value();
    std::vector<std::string> order;
    for (const auto& line : observer_.LogLines()) {
        if (line.ends_with("set nickname to: Bob")) order.push_back("login");
        if (line.ends_with("change done") && (order.empty() || order.back() != "change")) order.push_back("change");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"login", "change"}));
}

TEST_F(Accounts, RegistrationsAndMailSurviveARestart) {
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "pw")}}));
    {
        TestClient ann(port_);
        ann.Login("Ann");
        ann.Send("/reg pass\r\n/send Bob = see you\r\n");
        ann.ReadUntil("*** You have been registered.\r\n");
        EXPECT_EQ(ann.Collect(), "/send Bob = see you\r\n");
    }
    ASSERT_TRUE(RestartServer());
    TestClient bob(port_);
    LoginRegistered(bob, "Bob", "pw", 1);
    bob.Send("/read 1\r\n");
    EXPECT_EQ(bob.Read("/read 1\r\n*** From: Ann : see you\r\n"), "/read 1\r\n*** From: Ann : see you\r\n");
    TestClient ann(port_);
    LoginRegistered(ann, "Ann", "pass");
}

// Typing a registered nickname claims it, but proves nothing: until the
// password is right, nothing meant for that user reaches the connection.
TEST_F(Accounts, NothingPrivateReachesAConnectionAskedForAPassword) {
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Ann", "a") + LegacyRecord("Bob", "b")}}));
    TestClient ann(port_);
    LoginRegistered(ann, "Ann", "a");
    const std::vector<std::string> typed = {"Bob", "BOB"};
    for (const auto& nick : typed) {
        SCOPED_TRACE(nick);
        TestClient impostor(port_);
        impostor.ExpectBanner("Hello there.\r\n");
        impostor.Send(nick + "\r\n");
        EXPECT_EQ(impostor.Read(nick + "\r\nPassword: "), nick + "\r\nPassword: ");
        const std::vector<CommandCase> cases = {
            {"/m Bob = are you there", "*** User is not online.\r\n"},
            {"/m bob = are you there", "*** User is not online.\r\n"},
            {"/query bob", "*** User is not online.\r\n"},
            {"/send Bob = for your eyes only", ""},
        };
        for (const auto& k : cases) {
            SCOPED_TRACE(k.line);
            ann.Send(k.line + "\r\n");
            EXPECT_EQ(ann.Collect(), k.line + "\r\n" + k.reply);
        }
        EXPECT_EQ(impostor.Collect(), "");
    }
}

class Mail : public Accounts {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Ann", "a") + LegacyRecord("Bob", "b")}}));
        ann_ = std::make_unique<TestClient>(port_);
        LoginRegistered(*ann_, "Ann", "a");
    }
    void Expect(TestClient& c, const std::vector<CommandCase>& cases) {
        for (const auto& k : cases) {
            SCOPED_TRACE(k.line);
            c.Send(k.line + "\r\n");
            EXPECT_EQ(c.Collect(), k.line + "\r\n" + k.reply);
        }
    }
    std::unique_ptr<TestClient> ann_;
};

TEST_F(Mail, SendReadAndDelete) {
    TestClient bob(port_);
    LoginRegistered(bob, "Bob", "b");
    ann_->ReadUntil("*** Bob joined\r\n");
    Expect(*ann_, {
        {"/send Bob = hello", ""},
        {"/send nobody = hi", "*** Recipient: nobody is not registered.\r\n"},
        {"/SEND Bob = 2 = 3", ""},                                        // later "=" belong to the message
        // The nickname ends two characters before the "=", whatever stands there.
        {"/send Bob=x", "*** Recipient: Bo is not registered.\r\n"},
        {"/send Ann = note to self", "*** You have a new message.  Type /read to list your messages.\r\n"},
    });
    const std::string notice = "*** You have a new message.  Type /read to list your messages.\r\n";
    EXPECT_EQ(bob.Collect(), notice + notice);
    EXPECT_EQ(ann_->Collect(), "");
    Expect(bob, {
        {"/read", "*** You have 2 messages.\r\n"},
        {"/read 1", "*** From: Ann : hello\r\n"},
        {"/read 2", "*** From: Ann : 2 = 3\r\n"},
        {"/read 3", "*** No such message!\r\n"},
        {"/read 0", "*** No such message!\r\n"},
        {"/read -1", "*** No such message!\r\n"},
        {"/read two", "*** No such message!\r\n"},
        {"/READ 1", "*** No such command.\r\n"},
        {"/del 0", "*** No such message.\r\n"},
        {"/del x", "*** No such message.\r\n"},
        {"/del", "*** No such message.\r\n"},
        {"/DEL 1", "*** You are not an op.\r\n"},  // not /del: it falls to /d
        {"/del 1", "*** Message deleted.\r\n"},
        {"/read 1", "*** From: Ann : 2 = 3\r\n"},
        {"/read", "*** You have 1 messages.\r\n"},
    });
    Expect(*ann_, {{"/read 1", "*** From: Ann : note to self\r\n"}});
}

TEST_F(Mail, AFullMailboxTakesNoMore) {
    OnServer([](ChatServer& s) {
        for (int i = 1; i < MailStore::kMaxMessages; ++i) s.state().mail.Append("Bob", "Ann", "filler");
    });
    Expect(*ann_, {
        {"/send Bob = the last that fits", ""},
        {"/send Bob = one too many", "*** Bob's mailbox is full.\r\n"},
        {"/send Ann = another box still takes mail",
         "*** You have a new message.  Type /read to list your messages.\r\n"},
    });
    int count = 0;
    std::string last;
    OnServer([&](ChatServer& s) {
        const auto& mail = s.state().mail;
        count = mail.CountFor("Bob");
        last = mail.MessageLine(mail.FindMessage("Bob", count));
    });
    EXPECT_EQ(count, MailStore::kMaxMessages);
    EXPECT_EQ(last, "From: Ann : the last that fits");
}

TEST_F(Mail, UnregisteredUsersAndOfflineRecipients) {
    TestClient carol(port_);
    carol.Login("carol");
    Expect(carol, {
        {"/send Ann = hi", "*** You are not registered.\r\n"},
        {"/read", "*** You are not registered.\r\n"},
        {"/del 1", "*** You are not registered.\r\n"},
    });
    ann_->ReadUntil("*** carol joined\r\n");
    // Mail for somebody offline waits for the next login.
    Expect(*ann_, {{"/send Bob = while you were out", ""}, {"/send Bob = and again", ""}});
    TestClient bob(port_);
    LoginRegistered(bob, "Bob", "b", 2);
}

// Mail addressed in another letter case goes to the registered spelling.
TEST_F(Mail, RecipientInAnyLetterCase) {
    TestClient bob(port_);
    LoginRegistered(bob, "Bob", "b");
    ann_->ReadUntil("*** Bob joined\r\n");
    Expect(*ann_, {{"/send bob = lower", ""}, {"/send BOB = upper", ""}});
    const std::string notice = "*** You have a new message.  Type /read to list your messages.\r\n";
    EXPECT_EQ(bob.Collect(), notice + notice);
    Expect(bob, {
        {"/read", "*** You have 2 messages.\r\n"},
        {"/read 1", "*** From: Ann : lower\r\n"},
        {"/read 2", "*** From: Ann : upper\r\n"},
    });
}

// /reg refuses a nickname that is registered in another letter case.
TEST_F(Accounts, RegRefusesNicknameRegisteredInAnotherCase) {
    ASSERT_TRUE(StartServer({{"user.dat", LegacyRecord("Bob", "b")}}));
    TestClient user(port_);
    user.Login("temp");
    // A name no login can reach any more: the connection is given it directly.
    OnServer([](ChatServer& s) { FindClient(s, "temp")->SetNick("bob"); });
    user.Send("/reg pw\r\n");
    EXPECT_EQ(user.Read("/reg pw\r\n*** You may not reregister.\r\n"), "/reg pw\r\n*** You may not reregister.\r\n");
    OnServer([](ChatServer& s) {
        EXPECT_EQ(s.state().users.Lines().size(), static_cast<std::size_t>(UserDatabase::kRecordLines));
    });
}

// One place registers at most so many nicknames an hour: the next /reg is
// refused before its password is hashed, and stores nothing.
TEST_F(Accounts, OneAddressRegistersOnlySoManyNicknamesAnHour) {
    ASSERT_TRUE(StartServer());
    TestClient user(port_);
    user.Login("squat0");
    const auto registers = [&](TestClient& c, const std::string& nick) {
        c.Send("/n " + nick + "\r\n/reg pw\r\n");
        std::string heard = c.ReadUntil("/reg pw\r\n");
        return heard + c.ReadUntil("\r\n");
    };
    for (const std::string nick : {"squat1", "squat2", "squat3"})
        EXPECT_TRUE(registers(user, nick).ends_with("*** You have been registered.\r\n")) << nick;
    const std::string refused = "*** Too many registrations from your address.  Try again later.\r\n";
    EXPECT_TRUE(registers(user, "squat4").ends_with("/reg pw\r\n" + refused));
    OnServer([](ChatServer& s) { EXPECT_LT(s.state().users.FindUserRecord("squat4"), 0); });
    // Another place has a count of its own.
    TestClient elsewhere(port_, "127.0.0.2");
    elsewhere.Login("other1");
    EXPECT_TRUE(registers(elsewhere, "other2").ends_with("*** You have been registered.\r\n"));
    // An hour after the first, the place may register again.
    clock_.Advance(1h);
    EXPECT_TRUE(registers(user, "squat5").ends_with("*** You have been registered.\r\n"));
}

}  // namespace
}  // namespace qm::test
