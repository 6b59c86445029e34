// The stores on their own, each on SQLite and on PostgreSQL: group commit,
// repeated ids, rows the database refuses, the order of the board, the board
// cache of several servers on one database; and PostgreSQL going away.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sqlite3.h>
#include <thread>

#include "group_commit.h"
#include "hall_of_fame.h"
#include "postgres_cluster.h"
#include "test_database.h"

using namespace scoreserver;

namespace {

// Makes an id of 32 lowercase hex digits, zero-padded. For example id_of(100) is 30 zeros followed
// by "64". Different n always give different ids; the buffer has 33 bytes to leave room for the
// terminator.
std::string id_of(int n) {
    char id[33];
    std::snprintf(id, sizeof id, "%032x", n);
    return id;
}

// A deadline no call of these tests comes near.
Clock::time_point in_a_minute() {
    return Clock::now() + std::chrono::minutes(1);
}

// A failed open is recorded with EXPECT and is not fatal. The pointer returned is then empty, so a
// caller must check it before use.
std::unique_ptr<ScoreStore> open_or_fail(const std::string &location) {
    std::unique_ptr<ScoreStore> store;
    std::string error;
    EXPECT_EQ(open_store(location, StoreOptions(), store, error), Outcome::ok) << error;
    return store;
}

// A store that holds its first commit until released (later ones go
// through), and notes the size of every group and how many commits have
// finished.
class HeldStore : public ScoreStore {
  public:
    // The wrapped store is held by reference and must outlive this wrapper.
    explicit HeldStore(ScoreStore &real) : real_(real) {}

    // The batch size is recorded and waiters are woken before any wait, so wait_for_first_commit
    // sees the first group at once. Only the call that finds no group recorded yet blocks until
    // release; every later commit passes straight through.
    Outcome commit(const std::vector<Entry> &batch, Clock::time_point deadline,
                   std::vector<RowResult> &results, std::string &error) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            bool first = groups_.empty();
            groups_.push_back(batch.size());
            changed_.notify_all();
            if (first)
                changed_.wait(lock, [&] { return released_; });
        }
        // The real commit runs outside the lock. This lets a second commit proceed while the first
        // is still held, as the two-in-flight test needs.
        Outcome outcome = real_.commit(batch, deadline, results, error);
        // Counted only after the real commit returns, and atomic so it can be read without the
        // mutex.
        ++finished_;
        return outcome;
    }
    // This and the other overrides forward unchanged; only commit is held.
    Outcome ranked(const BoardScope &scope, long long offset, int count, Clock::time_point deadline,
                   std::vector<Entry> &entries, std::string &error) override {
        return real_.ranked(scope, offset, count, deadline, entries, error);
    }
    Outcome position(const BoardScope &scope, const std::string &public_id,
                     Clock::time_point deadline, bool &found, long long &position,
                     std::string &error) override {
        return real_.position(scope, public_id, deadline, found, position, error);
    }
    Outcome check_writable(Clock::time_point deadline, std::string &error) override {
        return real_.check_writable(deadline, error);
    }
    Outcome purge_tickets(long long purge_after_ms, Clock::time_point deadline,
                          std::string &error) override {
        return real_.purge_tickets(purge_after_ms, deadline, error);
    }
    Outcome find_tickets(const std::vector<std::string> &rounds, Clock::time_point deadline,
                         std::vector<TicketState> &states, std::string &error) override {
        return real_.find_tickets(rounds, deadline, states, error);
    }
    Outcome stored_round(const std::string &public_id, Clock::time_point deadline, bool &found,
                         StoredRound &round, std::string &error) override {
        return real_.stored_round(public_id, deadline, found, round, error);
    }
    Outcome verified_entries(long long after_row, int count, Clock::time_point deadline,
                             std::vector<VerifiedEntry> &entries, std::string &error) override {
        return real_.verified_entries(after_row, count, deadline, entries, error);
    }
    Outcome bans(Clock::time_point deadline, std::vector<Ban> &bans, std::string &error) override {
        return real_.bans(deadline, bans, error);
    }
    Outcome forget_addresses(int days, Clock::time_point deadline, std::string &error) override {
        return real_.forget_addresses(days, deadline, error);
    }

    // Returns once any commit has recorded its group, which means the first commit has started and
    // is now blocked.
    void wait_for_first_commit() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !groups_.empty(); });
    }
    // released_ never goes back to false. Calling this again, as finish and then the destructor of
    // HeldGroup do, does no harm.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // A copy made under the lock, so the caller can read it while commits go on.
    std::vector<std::size_t> groups() {
        std::lock_guard<std::mutex> lock(mutex_);
        return groups_;
    }
    int finished() const { return finished_; }

  private:
    ScoreStore &real_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::size_t> groups_;
    bool released_ = false;
    std::atomic<int> finished_{0};
};

// Group commit over a held store: one entry is committed first and held
// there; the next ones queue up behind it, in the order given.
class HeldGroup {
  public:
    // held_ is declared before group_, so it is built first and group_ is handed a store that
    // already exists.
    explicit HeldGroup(ScoreStore &real) : held_(real), group_(held_) {}
    // Releasing and joining here means a test that stops early leaves no thread blocked in the
    // held commit. It also avoids destroying a std::thread that is still joinable, which would end
    // the program.
    ~HeldGroup() {
        held_.release();
        for (auto &t : threads_)
            t.join();
    }

    // Submits on a thread of its own; `outcome` is set when it returns,
    // with `commits_before_return` the commits finished by then.
    void submit(const Entry &entry, Outcome &outcome, int &commits_before_return) {
        // The entry is copied into the thread. outcome and commits_before_return are written
        // through references, so they must stay alive until the thread is joined.
        threads_.emplace_back([this, entry, &outcome, &commits_before_return] {
            std::string error;
            outcome = group_.submit(entry, in_a_minute(), error);
            // Read right after submit returns. Comparing it with the number of commits shows
            // whether the call returned before the commit that held its entry had finished.
            commits_before_return = held_.finished();
        });
    }
    // Once this returns, the first entry's commit is blocked inside HeldStore, so every later
    // entry has to wait in line.
    void hold(const Entry &first, Outcome &outcome, int &commits) {
        submit(first, outcome, commits);
        held_.wait_for_first_commit();
    }
    // Queues behind the held commit, and waits until it is in line.
    void queue(const Entry &entry, Outcome &outcome, int &commits) {
        // The submit runs on another thread, so the code polls until the group's waiting count
        // rises past its earlier value. This puts each entry in line before the next is sent,
        // which fixes their order.
        std::size_t before = group_.waiting();
        submit(entry, outcome, commits);
        while (group_.waiting() == before)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Clearing the list after the joins stops the destructor from joining the same threads a
    // second time.
    void finish() {
        held_.release();
        for (auto &t : threads_)
            t.join();
        threads_.clear();
    }
    std::vector<std::size_t> groups() { return held_.groups(); }

  private:
    HeldStore held_;
    GroupCommit group_;
    std::vector<std::thread> threads_;
};

// Each store kind gets a fresh database, and the store is opened on it. The members are
// initialised in the order they are declared, so the database exists before the store opens it.
class Store : public ::testing::TestWithParam<StoreKind> {
  protected:
    TestDatabase database{GetParam()};
    std::unique_ptr<ScoreStore> store = open_or_fail(database.location());

    // Each hall opened here works like a separate server on the same database, with a board of
    // `size` and its own cache time.
    std::unique_ptr<HallOfFame> open_hall(int size, int board_cache_ms) {
        auto hall = std::make_unique<HallOfFame>(size);
        HallOfFameOptions options;
        options.board_cache_ms = board_cache_ms;
        std::string error;
        EXPECT_TRUE(hall->open(database.location(), options, error)) << error;
        return hall;
    }
};

// One entry is held alone, and ten queue up behind it in that time. Once released, the ten go
// together in one commit, so the group sizes are {1, 10}.
TEST_P(Store, EntriesArrivingDuringACommitGoTogetherInTheNextAndWaitForIt) {
    HeldGroup group(*store);
    Outcome outcomes[11];
    int commits[11];
    group.hold({"first", 1, id_of(100)}, outcomes[0], commits[0]);
    for (int i = 1; i <= 10; ++i)
        group.queue({"next" + std::to_string(i), 10 + i, id_of(i)}, outcomes[i], commits[i]);
    group.finish();
    EXPECT_EQ(group.groups(), (std::vector<std::size_t>{1, 10}));
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(outcomes[i], Outcome::ok) << i;
        // Nobody returned before the commit holding its entry was over (the
        // first may be slow to wake and see the second over as well).
        EXPECT_GE(commits[i], i == 0 ? 1 : 2) << i;
    }
    // The held entry and the ten queued ones are each stored once.
    EXPECT_EQ(database.rows().size(), 11u);
}

// An id with the same name and score again counts as a repeat: the answer is ok and only one row
// is stored. Under the same id, a different name or a different score is a conflict. Entries with
// an empty id are never matched, so "Old" is stored twice.
TEST_P(Store, ARepeatIsOkAndStoredOnceAnotherEntryUnderItsIdConflictsEntriesWithoutIdAllStored) {
    {
        GroupCommit group(*store);
        std::string error;
        EXPECT_EQ(group.submit({"Ann", 50, id_of(1)}, in_a_minute(), error), Outcome::ok) << error;
        EXPECT_EQ(group.submit({"Ann", 50, id_of(1)}, in_a_minute(), error), Outcome::ok) << error;
        EXPECT_EQ(group.submit({"Other", 50, id_of(1)}, in_a_minute(), error), Outcome::conflict);
        EXPECT_EQ(group.submit({"Ann", 70, id_of(1)}, in_a_minute(), error), Outcome::conflict);
        EXPECT_EQ(group.submit({"Old", 5, ""}, in_a_minute(), error), Outcome::ok) << error;
        EXPECT_EQ(group.submit({"Old", 5, ""}, in_a_minute(), error), Outcome::ok) << error;
    }
    // In one group: an entry twice, another under its id, and entries under
    // an id committed before. Another entry under an id already in the group
    // goes in the next one, and is judged against what the first stored.
    HeldGroup group(*store);
    Outcome outcomes[6];
    int commits[6];
    // Bob is held alone. By the rule above, the second Cid is a repeat, Dan under Cid's id
    // conflicts, Ann at 99 conflicts with the Ann at 50 stored earlier, and Ann at 50 again is a
    // repeat.
    group.hold({"Bob", 60, id_of(2)}, outcomes[0], commits[0]);
    group.queue({"Cid", 40, id_of(3)}, outcomes[1], commits[1]);
    group.queue({"Cid", 40, id_of(3)}, outcomes[2], commits[2]);
    group.queue({"Dan", 40, id_of(3)}, outcomes[3], commits[3]);
    group.queue({"Ann", 99, id_of(1)}, outcomes[4], commits[4]);
    group.queue({"Ann", 50, id_of(1)}, outcomes[5], commits[5]);
    group.finish();
    EXPECT_EQ(group.groups(), (std::vector<std::size_t>{1, 2, 2}));
    const Outcome expected[] = {Outcome::ok,       Outcome::ok,       Outcome::ok,
                                Outcome::conflict, Outcome::conflict, Outcome::ok};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(outcomes[i], expected[i]) << i;
    // Neither conflict adds a row and Cid is stored once. The Ann and Old rows are the ones stored
    // by the first block.
    EXPECT_EQ(database.rows(),
              (std::vector<Row>{{"Ann", 50}, {"Old", 5}, {"Old", 5}, {"Bob", 60}, {"Cid", 40}}));
}

// The score of -1 is refused by the database. Only that entry fails; the others committed beside
// it still succeed. The repeat of First is answered ok and not stored again.
TEST_P(Store, ARowTheDatabaseRefusesFailsAloneInItsGroup) {
    HeldGroup group(*store);
    Outcome outcomes[5];
    int commits[5];
    group.hold({"First", 1, id_of(1)}, outcomes[0], commits[0]);
    group.queue({"Good", 10, id_of(2)}, outcomes[1], commits[1]);
    group.queue({"Bad", -1, id_of(3)}, outcomes[2], commits[2]);  // fails the score check
    group.queue({"First", 1, id_of(1)}, outcomes[3], commits[3]); // a repeat beside it
    group.queue({"Also good", 20, ""}, outcomes[4], commits[4]);
    group.finish();
    EXPECT_EQ(outcomes[0], Outcome::ok);
    EXPECT_EQ(outcomes[1], Outcome::ok);
    EXPECT_EQ(outcomes[2], Outcome::failed);
    EXPECT_EQ(outcomes[3], Outcome::ok);
    EXPECT_EQ(outcomes[4], Outcome::ok);
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"First", 1}, {"Good", 10}, {"Also good", 20}}));
}

// Bob and Cid tie at 95 and were committed separately, and Dee ties too in the held commit. Eve,
// Fay and Gil tie at 7 in one group. best(6) therefore keeps Eve and Fay, the first two sent, and
// drops Gil.
TEST_P(Store, BoardIsBestFirstTiesInTheOrderTheDatabaseTookThem) {
    GroupCommit one_at_a_time(*store);
    std::string error;
    for (Entry entry : {Entry{"Bob", 95, ""}, Entry{"Ann", 120, ""}, Entry{"Cid", 95, ""}})
        ASSERT_EQ(one_at_a_time.submit(entry, in_a_minute(), error), Outcome::ok) << error;
    {
        // Ties committed together keep the order they were sent in.
        HeldGroup group(*store);
        Outcome outcomes[4];
        int commits[4];
        group.hold({"Dee", 95, ""}, outcomes[0], commits[0]);
        group.queue({"Eve", 7, ""}, outcomes[1], commits[1]);
        group.queue({"Fay", 7, ""}, outcomes[2], commits[2]);
        group.queue({"Gil", 7, ""}, outcomes[3], commits[3]);
        group.finish();
    }
    std::vector<Entry> best;
    ASSERT_EQ(store->best(6, in_a_minute(), best, error), Outcome::ok) << error;
    std::vector<Row> board;
    for (const Entry &entry : best)
        board.push_back({entry.name, entry.score});
    EXPECT_EQ(board,
              (std::vector<Row>{
                  {"Ann", 120}, {"Bob", 95}, {"Cid", 95}, {"Dee", 95}, {"Eve", 7}, {"Fay", 7}}));
}

// The outcomes of submissions made without waiting, as they come.
class Outcomes {
  public:
    // Each callback appends its outcome under the lock and wakes anyone waiting in first. The
    // message passed in is ignored, and the callback may run on any thread.
    GroupCommit::Done collector() {
        return [this](Outcome outcome, const std::string &) {
            std::lock_guard<std::mutex> lock(mutex_);
            list_.push_back(outcome);
            changed_.notify_all();
        };
    }
    // The first `count` outcomes, once there are that many; fewer when they
    // do not come within far longer than any of these tests should take.
    std::vector<Outcome> first(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most 30 seconds for `count` outcomes, in the order they arrived.
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return list_.size() >= count; });
        // If the wait ran out, the min keeps the copy within what actually arrived.
        return std::vector<Outcome>(list_.begin(), list_.begin() + std::min(count, list_.size()));
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return list_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> list_;
};

// While the first commit is held, 300 entries are submitted from this one thread without waiting.
// Each is taken in the next free group, up to 256 at a time, so the groups are {1, 256, 44}, and
// 256 + 44 = 300.
TEST_P(Store, AGroupTakesEveryoneWaitingUpToTheLargestGroupWhateverTheThreads) {
    HeldStore held(*store);
    GroupCommit group(held);
    Outcomes outcomes;
    group.submit({"first", 1, id_of(1000)}, in_a_minute(), outcomes.collector());
    held.wait_for_first_commit();
    // 300 arrive while the first commits, from no thread of their own.
    for (int i = 0; i < 300; ++i)
        group.submit({"next", i, id_of(i)}, in_a_minute(), outcomes.collector());
    // All 300 are still counted as waiting, since none of them has been taken into a group yet.
    EXPECT_EQ(group.waiting(), 300u);
    held.release();
    std::vector<Outcome> all = outcomes.first(301);
    EXPECT_EQ(all, std::vector<Outcome>(301, Outcome::ok));
    EXPECT_EQ(held.groups(), (std::vector<std::size_t>{1, 256, 44}));
    EXPECT_EQ(database.rows().size(), 301u);
}

TEST_P(Store, AnEntryWhoseTimeRunsOutInLineIsAnsweredThenAndNotStored) {
    HeldStore held(*store);
    GroupCommit group(held);
    Outcomes outcomes;
    // The first entry is held. The second has a 200 ms deadline that runs out while it waits in
    // line behind the first.
    group.submit({"held", 1, id_of(1)}, in_a_minute(), outcomes.collector());
    held.wait_for_first_commit();
    group.submit({"late", 2, id_of(2)}, Clock::now() + std::chrono::milliseconds(200),
                 outcomes.collector());
    // Answered while the commit before it still hangs.
    EXPECT_EQ(outcomes.first(1), std::vector<Outcome>{Outcome::unavailable});
    // The entry whose time ran out has left the line without being stored.
    EXPECT_EQ(group.waiting(), 0u);
    held.release();
    EXPECT_EQ(outcomes.first(2), (std::vector<Outcome>{Outcome::unavailable, Outcome::ok}));
    // Only the held entry reaches the database.
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"held", 1}}));
}

TEST_P(Store, WithTwoInFlightTheNextGroupCommitsWhileTheFirstHangs) {
    HeldStore held(*store);
    // The 2 allows two commits at once. "beside" therefore goes into a second commit, which
    // HeldStore lets through, and finishes while "held" is still blocked.
    GroupCommit group(held, 2);
    Outcomes outcomes;
    group.submit({"held", 1, id_of(1)}, in_a_minute(), outcomes.collector());
    held.wait_for_first_commit();
    group.submit({"beside", 2, id_of(2)}, in_a_minute(), outcomes.collector());
    EXPECT_EQ(outcomes.first(1), std::vector<Outcome>{Outcome::ok});
    // Exactly one commit had finished, and it was beside's; the held one was still blocked.
    EXPECT_EQ(held.finished(), 1);
    held.release();
    EXPECT_EQ(outcomes.first(2), (std::vector<Outcome>{Outcome::ok, Outcome::ok}));
    EXPECT_EQ(database.rows().size(), 2u);
}

TEST_P(Store, StopFinishesTheCommitUnderWayAndAnswersTheRestUnavailable) {
    // One commit is held and three entries wait behind it when the stop begins.
    HeldStore held(*store);
    GroupCommit group(held);
    Outcomes outcomes;
    group.submit({"held", 1, id_of(1)}, in_a_minute(), outcomes.collector());
    held.wait_for_first_commit();
    for (int i = 2; i <= 4; ++i)
        group.submit({"waiting", i, id_of(i)}, in_a_minute(), outcomes.collector());
    // Stop runs on a thread of its own because it finishes the commit under way, and that commit
    // stays held until the release below.
    std::thread stopping([&] { group.stop(); });
    // Once the stop is under way, an entry is turned away at once; one that
    // comes before is not stored either, its time having run out already.
    for (auto give_up = in_a_minute(); Clock::now() < give_up;) {
        // Each probe has a deadline of now, so a probe sent before the stop fails because its time
        // has run out. The loop repeats until a probe is refused with the stopping reason, which
        // shows the stop has begun; the promise hands that reason from the callback to this
        // thread.
        std::promise<std::string> said;
        group.submit({"probe", 9, ""}, Clock::now(),
                     [&said](Outcome, const std::string &why) { said.set_value(why); });
        if (said.get_future().get() == "the server is stopping")
            break;
    }
    held.release();
    stopping.join();
    std::vector<Outcome> all = outcomes.first(4);
    ASSERT_EQ(all.size(), 4u);
    // The held entry is committed, and the three waiting entries are answered unavailable.
    EXPECT_EQ(std::count(all.begin(), all.end(), Outcome::ok), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), Outcome::unavailable), 3);
    // A submission made after stop has returned is also answered unavailable and is not stored.
    group.submit({"after", 5, id_of(5)}, in_a_minute(), outcomes.collector());
    EXPECT_EQ(outcomes.first(5).back(), Outcome::unavailable);
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"held", 1}}));
}

// Collects every name on the board document, in document order. It finds each "name":" and takes
// the text up to the next quote, so it works only for names without quote characters, which all
// names in these tests are.
std::vector<std::string> names_on(HallOfFame &hall) {
    std::shared_ptr<const std::string> document;
    EXPECT_EQ(hall.document(document), Outcome::ok);
    std::vector<std::string> names;
    const std::string key = "\"name\":\"";
    // The next search starts from just past the name taken, so the same key is not found again.
    for (auto at = document->find(key); at != std::string::npos; at = document->find(key, at)) {
        at += key.size();
        names.push_back(document->substr(at, document->find('"', at) - at));
    }
    return names;
}

bool qualifies(HallOfFame &hall, int score) {
    bool answer = false;
    EXPECT_EQ(hall.qualifies(score, answer), Outcome::ok);
    return answer;
}

// Four halls on one database with boards of two, and cache times of 250 ms, a minute, 100 ms and
// none. The two cached readers first see an empty board and keep it in their caches.
TEST_P(Store, EveryServerSeesTheBoardOfTheDatabaseOnceItsCacheTimeIsOver) {
    auto writer = open_hall(2, 250);
    auto slow = open_hall(2, 60000); // keeps its board for a minute
    auto quick = open_hall(2, 100);
    auto uncached = open_hall(2, 0);
    for (HallOfFame *hall : {slow.get(), quick.get()})
        EXPECT_EQ(names_on(*hall), std::vector<std::string>{});

    std::string error;
    ASSERT_EQ(writer->submit({"Ann", 10, ""}, error), Outcome::ok) << error;
    ASSERT_EQ(writer->submit({"Bob", 20, ""}, error), Outcome::ok) << error;
    // The writer dropped its own cache; another server reading every time
    // sees the commits at once, one within its cache time still shows the old
    // board and decides is_highscore on it.
    EXPECT_EQ(names_on(*writer), (std::vector<std::string>{"Bob", "Ann"}));
    EXPECT_EQ(names_on(*uncached), (std::vector<std::string>{"Bob", "Ann"}));
    EXPECT_FALSE(qualifies(*uncached, 5));
    EXPECT_EQ(names_on(*slow), std::vector<std::string>{});
    // The slow hall still shows an empty board, so a score of 5 would make the board.
    EXPECT_TRUE(qualifies(*slow, 5));
    // 150 ms is more than the quick hall's 100 ms cache, so its next read goes to the database.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(names_on(*quick), (std::vector<std::string>{"Bob", "Ann"}));
    // The lowest score on the board is Ann's 10, so 10 does not qualify but 11 does.
    EXPECT_FALSE(qualifies(*quick, 10));
    EXPECT_TRUE(qualifies(*quick, 11));

    // A commit of its own drops the slow server's cache at once.
    ASSERT_EQ(slow->submit({"Cid", 15, ""}, error), Outcome::ok) << error;
    // A board of two: Cid at 15 pushes out Ann at 10.
    EXPECT_EQ(names_on(*slow), (std::vector<std::string>{"Bob", "Cid"}));
}

INSTANTIATE_TEST_SUITE_P(BothStores, Store,
                         ::testing::Values(StoreKind::sqlite, StoreKind::postgresql),
                         [](const auto &info) { return name_of(info.param); });

// Builds the scores table without an id column and with one row. Opening the store must add the
// column and keep that row; after that, entries with an id are matched as usual, so New is stored
// once.
TEST(SqliteStore, AFileFromBeforeEntriesHadIdsGetsTheColumnAndKeepsItsRows) {
    TestDatabase database(StoreKind::sqlite);
    {
        // The table as the first servers made it.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(database.location().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db,
                               "CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " name TEXT NOT NULL, score INTEGER NOT NULL,"
                               " submitted_at TEXT NOT NULL DEFAULT '');"
                               "INSERT INTO scores (name, score) VALUES ('Old', 3);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = open_or_fail(database.location());
    ASSERT_TRUE(store);
    GroupCommit group(*store);
    std::string error;
    EXPECT_EQ(group.submit({"New", 9, id_of(9)}, in_a_minute(), error), Outcome::ok) << error;
    EXPECT_EQ(group.submit({"New", 9, id_of(9)}, in_a_minute(), error), Outcome::ok) << error;
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Old", 3}, {"New", 9}}));
}

// A PostgreSQL server of the test's own, which it stops and starts again.
class PostgresOutage : public ::testing::Test {
  protected:
    // The cluster is declared first, so it exists before its uri is asked for the location.
    PostgresCluster cluster;
    std::string location = cluster.uri("glorbix");
    std::vector<std::string> log;
    std::mutex log_lock;

    // The database is created through the cluster's postgres database, which is how a connection
    // reaches the server before the test's own database exists.
    void SetUp() override { run_sql(cluster.uri("postgres"), "CREATE DATABASE glorbix"); }

    // A cache of 0 makes every read go to the database, which shows an outage at once.
    // wait_seconds is how long open keeps trying. Log lines may come from another thread, so they
    // are collected under a lock.
    bool open(HallOfFame &hall, int wait_seconds, std::string &error) {
        HallOfFameOptions options;
        options.board_cache_ms = 0;
        options.wait_seconds = wait_seconds;
        options.patience = std::chrono::seconds(2);
        options.log = [this](const std::string &line) {
            std::lock_guard<std::mutex> lock(log_lock);
            log.push_back(line);
        };
        return hall.open(location, options, error);
    }
};

// Opened with no wait. While the server is down, writes, reads and is_highscore are all answered
// unavailable, and health answers within 1.5 s. Once the server is back, the same hall works again
// without being opened anew.
TEST_F(PostgresOutage, AnswersUnavailableWhileItIsDownAndRecoversWithoutReopening) {
    HallOfFame hall(10);
    std::string error;
    ASSERT_TRUE(open(hall, 0, error)) << error;
    ASSERT_EQ(hall.submit({"Before", 10, id_of(1)}, error), Outcome::ok) << error;
    EXPECT_EQ(hall.health(error), Outcome::ok) << error;

    cluster.stop();
    EXPECT_EQ(hall.submit({"During", 20, id_of(2)}, error), Outcome::unavailable);
    std::shared_ptr<const std::string> document;
    EXPECT_EQ(hall.document(document), Outcome::unavailable);
    bool answer = false;
    EXPECT_EQ(hall.qualifies(5, answer), Outcome::unavailable);
    auto asked = Clock::now();
    EXPECT_EQ(hall.health(error), Outcome::unavailable);
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1500));

    // Every pooled connection died with the server; new ones are made.
    cluster.start();
    EXPECT_EQ(hall.health(error), Outcome::ok) << error;
    EXPECT_EQ(hall.submit({"After", 30, id_of(3)}, error), Outcome::ok) << error;
    EXPECT_EQ(names_on(hall), (std::vector<std::string>{"After", "Before"}));
}

TEST_F(PostgresOutage, StartUpWaitsForTheDatabaseWithOneLinePerTry) {
    cluster.stop();
    HallOfFame given_up(10);
    std::string error;
    auto started = Clock::now();
    // With the server down and a wait of 1 s, open fails with an error that names the wait, well
    // within 4 s.
    EXPECT_FALSE(open(given_up, 1, error));
    EXPECT_NE(error.find("no answer after 1 s"), std::string::npos) << error;
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));

    // Lines from the failed open are dropped, so the tries of the next open are numbered from 1.
    log.clear();
    // The server starts 2.5 s after this, so an open willing to wait 30 s has to try at least
    // twice.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        cluster.start();
    });
    HallOfFame waited(10);
    bool opened = open(waited, 30, error);
    later.join();
    ASSERT_TRUE(opened) << error;
    ASSERT_GE(log.size(), 2u);
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_NE(log[i].find("does not answer yet (try " + std::to_string(i + 1) + ")"),
                  std::string::npos)
            << log[i];
    EXPECT_EQ(waited.submit({"Late", 1, ""}, error), Outcome::ok) << error;
}

// The trigger aborts an insert whenever nextval modulo 10 is at most 2, using 40001, the
// PostgreSQL error code for a serialisation failure. The sequence gives 1 and 2 to the first two
// tries, which are aborted; the third try gets 3 and passes.
TEST_F(PostgresOutage, ASerialisationFailureIsTriedAgainAFewTimes) {
    HallOfFame hall(10);
    std::string error;
    ASSERT_TRUE(open(hall, 0, error)) << error;
    // The database aborts the first two tries of every insert, as a
    // distributed engine does under contention.
    run_sql(location, "CREATE SEQUENCE tries;"
                      "CREATE FUNCTION abort_twice() RETURNS trigger AS $$ BEGIN"
                      " IF nextval('tries') % 10 <= 2 THEN"
                      "  RAISE EXCEPTION 'try again' USING ERRCODE = '40001'; END IF;"
                      " RETURN NEW; END $$ LANGUAGE plpgsql;"
                      "CREATE TRIGGER abort_twice BEFORE INSERT ON scores"
                      " FOR EACH ROW EXECUTE FUNCTION abort_twice();");
    EXPECT_EQ(hall.submit({"Third try", 5, id_of(1)}, error), Outcome::ok) << error;
    // Aborted every time: given up as unavailable, nothing stored.
    run_sql(location, "ALTER SEQUENCE tries MINVALUE 0 MAXVALUE 2 START 0 RESTART CYCLE");
    EXPECT_EQ(hall.submit({"Never", 6, id_of(2)}, error), Outcome::unavailable);
    EXPECT_NE(error.find("try again"), std::string::npos) << error;
    EXPECT_EQ(names_on(hall), std::vector<std::string>{"Third try"});
}

} // namespace
