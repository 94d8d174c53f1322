// How the IRC client keeps its user and channel tables from the server's
// lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "irc_fixture.h"

namespace qm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using IrcTracking = IrcClientTest;

// "nick:flags" for every member, in order.
std::vector<std::string> Members(const TChannel& channel) {
    // Flags print as plain numbers: a names-reply @ gives 1, a + gives 2, and both give 3, so they
    // combine as bits.
    std::vector<std::string> list;
    for (const TChannelMember& m : channel.Members()) list.push_back(m.nick + ":" + std::to_string(m.flags));
    return list;
}

// The events a line raised, without the ones every line raises and without
// channel updates.
std::vector<std::string> Reported(const RecordingEvents& events) {
    // Raw and receive events follow every fed line and channel updates are checked separately
    // through events.Named, so all three are left out here.
    std::vector<std::string> kept;
    for (const std::string& e : events.log)
        if (!e.starts_with("OnRaw(") && !e.starts_with("OnReceive(") && !e.starts_with("OnChannelUpdate("))
            kept.push_back(e);
    return kept;
}

TEST_F(IrcTracking, OwnJoinAsksForModesBeforeOnJoined) {
    Register();
    Feed(":me!u@host JOIN #c");
    // The mode query carries a trailing space after the channel name, and the expectation pins
    // that exact text.
    EXPECT_THAT(Sent(), ElementsAre("MODE #c "));
    // OnSend for the query comes before OnJoined, so a handler of OnJoined sees the query already
    // sent.
    EXPECT_THAT(Reported(events), ElementsAre("OnSend(MODE #c )", "OnJoined(#c)"));
    // Channel lookup ignores case: #c, as joined, is found as #C.
    const TChannelRef channel = client.Channels().Get("#C");
    ASSERT_NE(channel, nullptr);
    EXPECT_TRUE(channel->Active());
    // The client's own join adds no member; the members come from the names reply that follows.
    EXPECT_THAT(Members(*channel), IsEmpty());
}

TEST_F(IrcTracking, NamesGiveFlagsOnce) {
    JoinChannel("@op +voiced @both+ plain me");
    const TChannelRef channel = client.Channels().Get("#c");
    // Prefix characters are removed from the nick and turned into flags; "both+" carries @ in
    // front and + behind and ends up with 3, so a trailing + counts too.
    EXPECT_THAT(Members(*channel), ElementsAre("op:1", "voiced:2", "both:3", "plain:0", "me:0"));
    for (const char* nick : {"op", "voiced", "both", "plain"}) EXPECT_NE(client.Users().Get(nick), nullptr) << nick;

    // A repeated names reply leaves known members' flags alone (plain listed again as @plain stays
    // 0) and matches PLAIN to plain without case; only newcomer is appended, in one update of kind
    // 3.
    Feed(":irc.test 353 me = #c :PLAIN @plain newcomer");
    EXPECT_THAT(Members(*channel), ElementsAre("op:1", "voiced:2", "both:3", "plain:0", "me:0", "newcomer:0"));
    EXPECT_THAT(events.Named("OnChannelUpdate"), ElementsAre("OnChannelUpdate(#c,3,-,0)"));
    // HasUser ignores case as well.
    EXPECT_TRUE(channel->HasUser("NEWCOMER"));
    EXPECT_FALSE(channel->HasUser("stranger"));
}

TEST_F(IrcTracking, NamesOfAnUntrackedChannelChangeNothing) {
    Register();
    Feed(":irc.test 353 me = #elsewhere :alice bob");
    // A names reply for a channel that is not tracked creates no user records and raises no
    // update.
    EXPECT_EQ(client.Users().Get("alice"), nullptr);
    EXPECT_THAT(events.Named("OnChannelUpdate"), IsEmpty());
}

// One mode line on #c, whose names reply was "@op alice +bob" and where
// "late" joined afterwards.
struct ModeCase {
    std::string name;
    std::string line;
    // The events the line raised, filtered as Reported does, in order.
    std::vector<std::string> reported;
    // GetModeString after the line: letters come out in one fixed order (p s i t n m, then l and
    // k) with the arguments in that same order, so "+kl secret 10" reads back as "+lk 10 secret".
    std::string modeString;
    // Member flags after the line, in member order.
    std::vector<std::string> members;
    int modeUpdates;  // cuMode updates raised
};

TEST_F(IrcTracking, ChannelModeChanges) {
    // late joined after the names reply, so like alice it starts with no flags.
    const std::vector<std::string> start = {"op:1", "alice:0", "bob:2", "late:0"};
    // Which letters take an argument decides the nick an o or v applies to: -k takes one while -l
    // and unknown letters take none, so in "-l+o alice" and "+xo alice" alice is the one opped.
    const ModeCase cases[] = {
        {"key and limit in one line", ":op!o@h MODE #c +kl secret 10",
         {"OnChannelMode(op,#c,+kl)"}, "+lk 10 secret", start, 3},
        {"-k consumes its argument", ":op!o@h MODE #c +k-k+o key key alice",
         {"OnChannelMode(op,#c,+k-k+o)", "OnOp(op,#c,alice)"}, "", {"op:1", "alice:1", "bob:2", "late:0"}, 2},
        {"-l takes no argument", ":op!o@h MODE #c -l+o alice",
         {"OnChannelMode(op,#c,-l+o)", "OnOp(op,#c,alice)"}, "", {"op:1", "alice:1", "bob:2", "late:0"}, 1},
        {"limit that is no number", ":op!o@h MODE #c +l many", {"OnChannelMode(op,#c,+l)"}, "+l 0", start, 2},
        {"unknown letter", ":op!o@h MODE #c +x", {"OnChannelMode(op,#c,+x)"}, "", start, 0},
        {"unknown letter takes no argument", ":op!o@h MODE #c +xo alice",
         {"OnChannelMode(op,#c,+xo)", "OnOp(op,#c,alice)"}, "", {"op:1", "alice:1", "bob:2", "late:0"}, 0},
        {"op for a nick seen in names", ":op!o@h MODE #c +o bob",
         {"OnChannelMode(op,#c,+o)", "OnOp(op,#c,bob)"}, "", {"op:1", "alice:0", "bob:3", "late:0"}, 0},
        {"op for a nick that joined later", ":op!o@h MODE #c +o late",
         {"OnChannelMode(op,#c,+o)", "OnOp(op,#c,late)"}, "", {"op:1", "alice:0", "bob:2", "late:1"}, 0},
        {"deop and devoice", ":op!o@h MODE #c -o-v op bob",
         {"OnChannelMode(op,#c,-o-v)", "OnDeop(op,#c,op)", "OnDevoice(op,#c,bob)"}, "",
         {"op:0", "alice:0", "bob:0", "late:0"}, 0},
        {"voice", ":op!o@h MODE #c +v alice",
         {"OnChannelMode(op,#c,+v)", "OnVoice(op,#c,alice)"}, "", {"op:1", "alice:2", "bob:2", "late:0"}, 0},
        {"bans", ":op!o@h MODE #c +b-b *!*@bad *!*@good",
         {"OnChannelMode(op,#c,+b-b)", "OnBan(op,#c,*!*@bad)", "OnUnban(op,#c,*!*@good)"}, "", start, 0},
        {"set by the server", ":irc.test MODE #c +o alice",
         {"OnChannelMode(,#c,+o)", "OnOp(,#c,alice)"}, "", {"op:1", "alice:1", "bob:2", "late:0"}, 0},
        {"plain modes", ":op!o@h MODE #c +ntmisp", {"OnChannelMode(op,#c,+ntmisp)"}, "+psitnm", start, 1},
        {"mode reply", ":irc.test 324 me #c +tnl 20", {}, "+tnl 20", start, 2},
        {"untracked channel", ":op!o@h MODE #other +o alice", {}, "", start, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case expects the same starting members, so each one rejoins #c and feeds late's
        // join before its own line; clearing the events leaves only what the mode line raised.
        JoinChannel("@op alice +bob");
        Feed(":late!l@h JOIN #c");
        events.Clear();
        Feed(c.line);
        const TChannelRef channel = client.Channels().Get("#c");
        EXPECT_EQ(Reported(events), c.reported);
        EXPECT_EQ(channel->GetModeString(), c.modeString);
        EXPECT_EQ(Members(*channel), c.members);
        int modeUpdates = 0;
        // Kind 0 is the cuMode update the field counts; the bool adds 1 for each matching update.
        for (const std::string& e : events.Named("OnChannelUpdate")) modeUpdates += e.starts_with("OnChannelUpdate(#c,0,");
        EXPECT_EQ(modeUpdates, c.modeUpdates);
    }
}

TEST_F(IrcTracking, KeyAndLimitAreStored) {
    JoinChannel("me");
    Feed(":op!o@h MODE #c +kl secret 10");
    const TChannelRef channel = client.Channels().Get("#c");
    EXPECT_EQ(channel->Key(), "secret");
    EXPECT_EQ(channel->Limit(), 10);
    EXPECT_TRUE(channel->Modes().Has(cmKey));
    // -k takes "secret" as its argument and -l takes none; afterwards the key is empty, the limit
    // is 0 and no mode is left.
    Feed(":op!o@h MODE #c -k-l secret");
    EXPECT_EQ(channel->Key(), "");
    EXPECT_EQ(channel->Limit(), 0);
    EXPECT_TRUE(channel->Modes().Empty());
}

TEST_F(IrcTracking, MemberFlagUpdatesCarryTheNewFlags) {
    JoinChannel("+alice");
    Feed(":op!o@h MODE #c +o alice");
    // The update carries kind 2 and the new flags: 3, voice from the names reply plus the op just
    // given.
    EXPECT_THAT(events.Named("OnChannelUpdate"), ElementsAre("OnChannelUpdate(#c,2,alice,3)"));
}

TEST_F(IrcTracking, UserModeLinesAboutTheClient) {
    Register();
    Feed(":me MODE me :+iw");
    EXPECT_THAT(Reported(events), ElementsAre("OnUserMode()", "OnUserModeChanged()"));
    EXPECT_EQ(client.UserMode(), (TUserModes{umInvisible, umWallops}));
    events.Clear();
    Feed(":me MODE me +i-x");
    // +i is already held and -x removes nothing held, so the mode set is unchanged and
    // OnUserModeChanged is not raised.
    EXPECT_THAT(Reported(events), ElementsAre("OnUserMode()"));
    Feed(":me MODE me -w+os");
    EXPECT_EQ(client.UserMode(), (TUserModes{umInvisible, umOperator, umServerNotices}));
    events.Clear();
    // A mode line about another nick is ignored.
    Feed(":bob MODE bob +i");
    EXPECT_THAT(Reported(events), IsEmpty());
    // Set by hand only while disconnected.
    client.SetUserMode({});
    // SetUserMode is refused while connected: the modes set by the server stay.
    EXPECT_FALSE(client.UserMode().Empty());
    Wire().RaiseClosed("bye");
    // Once the transport reports the close, SetUserMode takes effect.
    client.SetUserMode({umInvisible});
    EXPECT_EQ(client.UserMode(), TUserModes{umInvisible});
}

TEST_F(IrcTracking, NickRenamesUserAndMembers) {
    JoinChannel("@alice bob");
    TUser* alice = client.Users().Get("alice");
    Feed(":alice!a@h NICK alicia");
    EXPECT_THAT(Reported(events), ElementsAre("OnNickChange(alice,alicia)"));
    // The member is renamed while the user record still carries the old nick.
    EXPECT_THAT(events.Named("OnChannelUpdate"), ElementsAre("OnChannelUpdate(#c,4,alice,0)"));
    EXPECT_EQ(client.Users().Get("alice"), nullptr);
    // The same TUser record is kept under its new nick, which the pointer comparison checks.
    EXPECT_EQ(client.Users().Get("alicia"), alice);
    EXPECT_THAT(Members(*client.Channels().Get("#c")), ElementsAre("alicia:1", "bob:0"));
}

TEST_F(IrcTracking, OwnNickChange) {
    JoinChannel("me");
    Feed(":me!u@h NICK myself");
    // For the client's own nick only OnNickChanged is reported, and the client's name, user record
    // and member entry all take the new nick.
    EXPECT_THAT(Reported(events), ElementsAre("OnNickChanged()"));
    EXPECT_EQ(client.Nick(), "myself");
    EXPECT_NE(client.Users().Get("myself"), nullptr);
    EXPECT_THAT(Members(*client.Channels().Get("#c")), ElementsAre("myself:0"));
}

TEST_F(IrcTracking, OthersLeaving) {
    const struct {
        std::string line;
        std::vector<std::string> reported;
        std::string update;
        std::string lastMessage;  // of the user who left
    } cases[] = {
        {":bob!b@h PART #c :see you", {"OnPart(bob,#c)"}, "OnChannelUpdate(#c,6,bob,1)", "see you"},
        {":bob!b@h QUIT :gone home", {"OnQuit(bob,gone home)"}, "OnChannelUpdate(#c,8,bob,1)", "gone home"},
        {":alice!a@h KICK #c bob :behave", {"OnKick(alice,bob,#c)"}, "OnChannelUpdate(#c,7,bob,1)", "behave"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        JoinChannel("@alice bob carol");
        // bob's record is fetched before the line so that its LastMessage can be read after he is
        // gone; names-reply users stay in the table.
        const TUser* bob = client.Users().Get("bob");
        Feed(c.line);
        EXPECT_EQ(Reported(events), c.reported);
        EXPECT_THAT(events.Named("OnChannelUpdate"), ElementsAre(c.update));
        // bob's place goes to carol, the last member, which here leaves alice first and carol
        // second.
        EXPECT_THAT(Members(*client.Channels().Get("#c")), ElementsAre("alice:1", "carol:0"));
        EXPECT_EQ(bob->LastMessage, c.lastMessage);
        // Another user leaving does not drop the channel from the table.
        EXPECT_EQ(client.Channels().Count(), 1u);
    }
}

TEST_F(IrcTracking, JoinOfAnotherUserAddsAMember) {
    JoinChannel("me");
    Feed(":dave!d@h JOIN #c");
    EXPECT_THAT(Reported(events), ElementsAre("OnJoin(dave,#c)"));
    EXPECT_THAT(events.Named("OnChannelUpdate"), ElementsAre("OnChannelUpdate(#c,5,dave,1)"));
    EXPECT_THAT(Members(*client.Channels().Get("#c")), ElementsAre("me:0", "dave:0"));
    // Only the client and names-reply users stay in the user table between lines.
    EXPECT_EQ(client.Users().Get("dave"), nullptr);
    EXPECT_EQ(client.Users().Count(), 1u);
    // A join to a channel the client is not in is not reported.
    events.Clear();
    Feed(":dave!d@h JOIN #other");
    EXPECT_THAT(Reported(events), IsEmpty());
}

TEST_F(IrcTracking, LeavingOneself) {
    const struct {
        std::string line;
        std::string reported;
        TCloseType closeType;
    } cases[] = {
        {":me!u@h PART #c :bye", "OnParted(#c)", ctPart},
        {":op!o@h KICK #c me :out", "OnKicked(op,#c)", ctKick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        JoinChannel("@op me");
        const TChannelRef channel = client.Channels().Get("#c");
        Feed(c.line);
        EXPECT_THAT(Reported(events), ElementsAre(c.reported));
        // The channel leaves the table, but the ref taken earlier stays usable: inactive and
        // marked with how it was closed.
        EXPECT_EQ(client.Channels().Get("#c"), nullptr);
        EXPECT_FALSE(channel->Active());
        EXPECT_EQ(channel->CloseType(), c.closeType);
        // The names-reply users stay known until the next Connect.
        EXPECT_NE(client.Users().Get("op"), nullptr);
    }
    // Connect empties the user table except for the client's own record.
    client.Connect();
    EXPECT_EQ(client.Users().Get("op"), nullptr);
    EXPECT_NE(client.Users().Get("me"), nullptr);
}

TEST_F(IrcTracking, MessagesNameTheirChannel) {
    JoinChannel("bob");
    Feed(":bob!b@h PRIVMSG #c :to all");
    Feed(":bob!b@h PRIVMSG #C :other case");
    Feed(":bob!b@h PRIVMSG #else :elsewhere");
    Feed(":bob!b@h PRIVMSG me :to me");
    // A message to a tracked channel names it whatever the target's case; an untracked channel and
    // a private message both show "-".
    EXPECT_THAT(events.Named("OnMessage"),
                ElementsAre("OnMessage(bob,#c,to all)", "OnMessage(bob,#c,other case)",
                            "OnMessage(bob,-,elsewhere)", "OnMessage(bob,-,to me)"));
}

TEST_F(IrcTracking, TopicReplies) {
    JoinChannel("me");
    Feed(":irc.test 332 me #c :the topic");
    EXPECT_THAT(Reported(events), ElementsAre("OnTopic(,#c,the topic)"));
    EXPECT_EQ(client.Channels().Get("#c")->Topic(), "the topic");
    events.Clear();
    // A 331 reply clears the stored topic.
    Feed(":irc.test 331 me #c :No topic is set");
    EXPECT_THAT(Reported(events), ElementsAre("OnNoTopic(#c)"));
    EXPECT_EQ(client.Channels().Get("#c")->Topic(), "");
    events.Clear();
    // Topic replies for channels the client has not joined raise nothing.
    Feed(":irc.test 332 me #other :elsewhere");
    EXPECT_THAT(Reported(events), IsEmpty());
}

TEST_F(IrcTracking, ChannelOperationsAndModeBatches) {
    JoinChannel("me");
    TChannel& channel = *client.Channels().Get("#c");
    channel.Op("alice");
    channel.Unban("*!*@x");
    // Between BeginMode and EndMode the changes are collected into one MODE line, signs and
    // letters in call order with their arguments after them; outside a batch each change is a line
    // of its own.
    channel.BeginMode();
    channel.Op("a");
    channel.Deop("b");
    channel.Voice("c");
    channel.Devoice("d");
    channel.Ban("*!*@e");
    channel.EndMode();
    // An empty batch sends no line.
    channel.BeginMode();
    channel.EndMode();
    channel.Say("hi");
    channel.SetTopic("t");
    channel.Kick("bob", "bye");
    channel.Part("done");
    EXPECT_THAT(Sent(), ElementsAre("MODE #c +o alice", "MODE #c -b *!*@x", "MODE #c +o-o+v-v+b a b c d *!*@e",
                                    "PRIVMSG #c :hi", "TOPIC #c :t", "KICK #c bob :bye", "PART #c :done"));
}

TEST_F(IrcTracking, ModeString) {
    JoinChannel("me");
    const TChannelRef channel = client.Channels().Get("#c");
    EXPECT_EQ(channel->GetModeString(), "");
    Feed(":op!o@h MODE #c +nk pass");
    // The key's argument follows the letters.
    EXPECT_EQ(channel->GetModeString(), "+nk pass");
}

TEST_F(IrcTracking, UserSays) {
    JoinChannel("bob");
    // A user's Say sends a private message addressed to its nick.
    client.Users().Get("bob")->Say("hello");
    EXPECT_THAT(Sent(), ElementsAre("PRIVMSG bob :hello"));
}

TEST_F(IrcTracking, ConnectHandlerInsideALineIsSafe) {
    // A handler that reconnects while a line is being handled: the rest of the
    // line's handling must not touch the emptied tables.
    struct Reconnecting final : RecordingEvents {
        TIRCClient* client = nullptr;
        void OnOp(TUser* u, TChannel* c, TUser* t) override {
            RecordingEvents::OnOp(u, c, t);
            client->Connect();
        }
    } reconnecting;
    reconnecting.client = &client;
    JoinChannel("alice bob");
    client.SetEvents(&reconnecting);
    // The first OnOp reconnects and empties the tables; the second op is still reported, as the
    // count of 2 checks, and State shows the reconnect.
    Feed(":op!o@h MODE #c +oo alice bob");
    EXPECT_EQ(client.State(), csConnecting);
    EXPECT_EQ(client.Channels().Count(), 0u);
    EXPECT_EQ(reconnecting.Named("OnOp").size(), 2u);
    // The recording handler is put back because reconnecting is a local that goes out of scope
    // with the test.
    client.SetEvents(&events);
}

// A member who leaves gives its place to the last one (a netsplit then
// costs one step per member): every member left is still found, with its
// own flags, by whatever comes next.
TEST_F(IrcTracking, MembersAreStillFoundAfterOthersLeave) {
    JoinChannel("a b @c d +e");
    const auto channel = client.Channels().Get("#c");
    // a is first, so e, the last member, moves into its slot: e, b, c, d.
    Feed(":a!u@h QUIT :split");
    EXPECT_THAT(Members(*channel), ElementsAre("e:2", "b:0", "c:1", "d:0"));
    Feed(":c!u@h PART #c");
    Feed(":d!u@h NICK :D2");
    Feed(":x!u@h MODE #c +o e");
    Feed(":x!u@h KICK #c b :bye");
    // Trace: c's slot goes to d (e, b, d), d becomes D2, e gains op on top of its voice (3), and
    // b's slot goes to D2, leaving e then D2.
    EXPECT_THAT(Members(*channel), ElementsAre("e:3", "D2:0"));
    for (const char* gone : {"a", "b", "c", "d"}) EXPECT_FALSE(channel->HasUser(gone)) << gone;
    for (const char* left : {"E", "d2"}) EXPECT_TRUE(channel->HasUser(left)) << left;
}

TEST_F(IrcTracking, AHostileServerCannotGrowTheTablesWithoutBound) {
    JoinChannel("@ann");
    // Names replies beyond what any real channel holds stop at a cap.
    for (int reply = 0; reply < 1200; ++reply) {
        std::string names;
        for (int i = 0; i < 50; ++i) names += "n" + std::to_string(reply) + "x" + std::to_string(i) + " ";
        Feed(":irc.test 353 me = #c :" + names);
    }
    // ann plus 1200 replies of 50 names would make 60001 members; the count stops at 50000, so the
    // first name sent is kept and the last one is not.
    EXPECT_EQ(client.Channels().Get("#c")->Members().size(), 50000u);
    EXPECT_TRUE(client.Channels().Get("#c")->HasUser("N0X0"));
    EXPECT_FALSE(client.Channels().Get("#c")->HasUser("n1199x49"));
    // Every line's sender passes through the user table; those who are
    // neither the client nor in a names reply do not stay.
    const std::size_t known = client.Users().Count();
    for (int i = 0; i < 5000; ++i) Feed(":s" + std::to_string(i) + "!u@h PRIVMSG #c :hi");
    EXPECT_EQ(client.Users().Count(), known);
    // Own joins to more channels than anyone needs: the oldest records go.
    for (int i = 0; i < 1500; ++i) Feed(":me!u@host JOIN #j" + std::to_string(i));
    // #c plus 1500 own joins makes 1501 channels; the count holds at 1000 and the newest join is
    // among those kept.
    EXPECT_EQ(client.Channels().Count(), 1000u);
    EXPECT_NE(client.Channels().Get("#j1499"), nullptr);
}

}  // namespace
}  // namespace qm::test
