"""RENAMEs that meet other sessions' RENAMEs, DELETEs and CREATEs of the
same tree, through the real binary with maildir storage: a RENAME answers
what it did, also when another session moves its new name on at once, and
the session whose selected folder is then gone hears the BYE; two commands
that touch one tree leave what one of their orders gives, never a tree
split between old and new names nor a folder made below one moved or
removed away; a refused RENAME leaves no folder it made; and a move that
fails part way is undone, answered NO, the selection kept."""
import random
import shutil
import subprocess
import threading

import pytest

from test_imap_folder_moves import USER, bob, server  # noqa: F401  (fixtures)
from test_imap_folder_removal import BYE, Session, tagged
from test_smtp_server import start  # noqa: F401  (fixture)

ROUNDS = 100
BURST = 20
NONEXISTENT = "NO [NONEXISTENT] Mailbox doesn't exist: {}"


def tree(s, prefix):
    """The names of `s`'s folders that begin with `prefix`, without it."""
    return {name[len(prefix):] for name in s.names() if name.startswith(prefix)}


@pytest.mark.parametrize("moved,selected", [("X", "X"), ("X", "X.c")],
                         ids=["the-selected-folder", "its-parent"])
def test_rename_answers_its_move_while_another_moves_the_new_name_on(
        server, moved, selected):
    """A session RENAMEs its selected folder (or the folder's parent) to Y
    while another renames Y away as soon as it appears: the RENAME always
    answers OK, since its move was made, and the selection, gone with Y,
    ends with the BYE at the session's next command."""
    racer = Session(server.imap_port)
    for n in range(ROUNDS):
        p = f"r{n}_"
        s = Session(server.imap_port)
        # X.c's CREATE makes X too.
        assert tagged(s.run(f"CREATE {p}{selected}")) == "OK CREATE completed."
        assert tagged(s.run(f"SELECT {p}{selected}")).startswith("OK")
        stop = threading.Event()
        raced = []

        def race():
            while not stop.is_set():
                got = tagged(racer.run(f"RENAME {p}Y {p}W"))
                raced.append(got)
                if got != NONEXISTENT.format(f"{p}Y"):
                    return

        t = threading.Thread(target=race)
        t.start()
        got = tagged(s.run(f"RENAME {p}{moved} {p}Y"))
        if got != "OK RENAME completed.":
            stop.set()
        t.join()
        assert got == "OK RENAME completed.", (n, got)
        assert raced[-1] == "OK RENAME completed.", (n, raced[-1])
        assert s.run("NOOP") == [BYE], n
        assert s.closed()
        assert tree(racer, p) == {"W" + name[1:] for name in (moved, selected)}, n


# The folders made first, the two commands of each race, whether the
# second is sent again while its folder is not there (as soon as the first
# makes it), and the outcomes that an order of the two gives: the folders
# left and the two replies. X's children widen the time between the moves
# of its tree.
KIDS = ["c", "d"]
RACES = {
    "tree-and-its-new-name": (
        ["X"] + [f"X.{k}" for k in KIDS], "RENAME X Y", "RENAME Y Z", True, [
            ({"Z"} | {f"Z.{k}" for k in KIDS}, "OK RENAME completed.",
             "OK RENAME completed.")]),
    "crossed": (
        ["A", "B"], "RENAME A B.x", "RENAME B A.x", False, [
            ({"A", "A.x", "A.x.x"}, "OK RENAME completed.", "OK RENAME completed."),
            ({"B", "B.x", "B.x.x"}, "OK RENAME completed.", "OK RENAME completed.")]),
    "child-after-its-parent": (
        ["P", "P.c"], "RENAME P R", "RENAME P.c P.d", False, [
            ({"R", "R.c"}, "OK RENAME completed.", NONEXISTENT.format("P.c")),
            ({"R", "R.d"}, "OK RENAME completed.", "OK RENAME completed.")]),
    "delete-of-the-new-name": (
        ["X"] + [f"X.{k}" for k in KIDS], "RENAME X Y", "DELETE Y", True, [
            ({"Y"} | {f"Y.{k}" for k in KIDS}, "OK RENAME completed.",
             "NO [CANNOT] Mailbox has subfolder")]),
    # CREATE makes a missing parent again; it never leaves the new folder
    # beside the moved one, nor below a parent that is gone.
    "create-below-a-moved-folder": (
        ["X"] + [f"X.{k}" for k in KIDS], "RENAME X Y", "CREATE X.n", False, [
            ({"Y", "Y.n"} | {f"Y.{k}" for k in KIDS}, "OK RENAME completed.",
             "OK CREATE completed."),
            ({"Y", "X", "X.n"} | {f"Y.{k}" for k in KIDS}, "OK RENAME completed.",
             "OK CREATE completed.")]),
    "create-below-a-removed-folder": (
        ["X"], "DELETE X", "CREATE X.n", False, [
            ({"X", "X.n"}, "OK DELETE completed.", "OK CREATE completed."),
            ({"X", "X.n"}, "NO [CANNOT] Mailbox has subfolder", "OK CREATE completed.")]),
}


@pytest.mark.parametrize("race", RACES)
def test_two_commands_on_one_tree_end_as_one_order_of_them(server, race):
    """Two sessions send commands that touch one tree at once: a RENAME of
    a tree and a RENAME of its new name as soon as it appears, two RENAMEs
    each into the other's folder, a RENAME of a child against one of its
    parent (whose refusal makes nothing, the parent least of all), a
    DELETE of a RENAME's new name as soon as it appears, a CREATE below a
    folder that a RENAME moves or a DELETE removes. The folders left
    and the replies are those of one order of the two commands, never a
    tree split between old and new names."""
    made, first, second, again, outcomes = RACES[race]
    a = Session(server.imap_port)
    b = Session(server.imap_port)
    rng = random.Random(5)
    for n in range(ROUNDS):
        p = f"r{n}_"
        for name in made:
            assert tagged(a.run(f"CREATE {p}{name}")) == "OK CREATE completed."
        commands = [" ".join([c.split()[0]] + [p + w for w in c.split()[1:]])
                    for c in (first, second)]
        missing = NONEXISTENT.format(commands[1].split()[1])
        # The order on the wire alternates; the server's varies more.
        order = [(a, commands[0]), (b, commands[1])][::1 if n % 2 else -1]
        tags = {order[0][0]: order[0][0].start(order[0][1])}
        if rng.random() < 0.5:
            threading.Event().wait(rng.uniform(0, 0.002))
        tags[order[1][0]] = order[1][0].start(order[1][1])
        seconds = [tagged(b.finish(tags[b]))]
        while again and set(seconds) == {missing}:
            # Sent back to back, they meet the first command's moves closely.
            burst = [b.start(commands[1]) for _ in range(BURST)]
            seconds += [tagged(b.finish(tag)) for tag in burst]
        # Those after the one that found the folder answer as it did, or
        # find the folder gone.
        decided = [r for r in seconds if r != missing] or [missing]
        assert set(decided) == {decided[0]}, (n, seconds)
        replies = [tagged(a.finish(tags[a])), decided[0]]
        left = tree(a, p)
        unprefixed = tuple(r.replace(p, "") for r in replies)
        assert (left, *unprefixed) in outcomes, (n, left, replies)


def test_a_move_that_fails_part_way_answers_no_and_keeps_the_selection(server):
    """RENAME of the selected X to N.Y while X's child cannot be moved (its
    directory made immutable): X goes back, the parent N made for the new
    name goes, and the session hears NO and goes on with X selected."""
    s = Session(server.imap_port)
    for name in ["X", "X.c"]:
        assert tagged(s.run(f"CREATE {name}")) == "OK CREATE completed."
    assert "OK" in s.put("X", "Subject: kept\r\n\r\nx\r\n")[-1]
    child = server.maildir(USER) / ".X.c"
    if not shutil.which("chattr") or subprocess.run(
            ["chattr", "+i", str(child)], capture_output=True).returncode:
        pytest.skip("no immutable directories here")
    try:
        assert tagged(s.run("SELECT X")).startswith("OK")
        got = s.run("RENAME X N.Y")
    finally:
        subprocess.run(["chattr", "-i", str(child)], check=True)
    assert tagged(got) == "NO [SERVERBUG] RENAME failed", got
    assert BYE not in got
    assert s.names() >= {"X", "X.c"}
    assert not [name for name in s.names() if name.startswith(("N", "Y"))]
    assert tagged(s.run("NOOP")) == "OK NOOP completed"
    got = s.run("FETCH 1 (BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
    assert tagged(got) == "OK FETCH completed.", got
    assert "Subject: kept" in "\n".join(got)
