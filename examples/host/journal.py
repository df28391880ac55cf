"""The host's durable journal: one SQLite database through the standard library's sqlite3.

Three tables, each in append order (an integer primary key the database assigns):
- records: one row per journal record (operation, step, record digest, the record bytes);
- checkpoints: one row per installed checkpoint (operation, covered step and head, state
  digest, the checkpoint bytes);
- events: the session log, one row per event line (operation, stream, the line's bytes);
- tasks: the host's child tasks, one row when an attempt was launched (with its launch) and one
  when its completion was delivered (no launch), each at the journal position of the input
  that told the kernel.

Every write is committed before the method returns, so a row is durable before the kernel is
told about it. Readers used for a restore open a connection of their own.
"""

import sqlite3
from typing import Any, Optional, Self, Union

from taloncrest import _kernel

_SCHEMA = """
CREATE TABLE IF NOT EXISTS records (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL,
    step_seq INTEGER NOT NULL,
    record_digest TEXT NOT NULL,
    bytes BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS records_by_operation ON records (operation_id, seq);
CREATE TABLE IF NOT EXISTS checkpoints (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL,
    through_step_seq INTEGER NOT NULL,
    covered_head TEXT NOT NULL,
    state_digest TEXT NOT NULL,
    bytes BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS checkpoints_by_operation ON checkpoints (operation_id, seq);
CREATE TABLE IF NOT EXISTS events (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL,
    stream INTEGER NOT NULL,
    bytes BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS events_by_operation ON events (operation_id, stream, seq);
CREATE TABLE IF NOT EXISTS tasks (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    operation_id TEXT NOT NULL,
    position INTEGER NOT NULL,
    task_id TEXT NOT NULL,
    attempt_id TEXT NOT NULL,
    launch TEXT
);
CREATE INDEX IF NOT EXISTS tasks_by_operation ON tasks (operation_id, seq);
"""


def _connect(path: str) -> sqlite3.Connection:
    # Autocommit mode: the store opens and commits its own transactions. A "file:" URI names a
    # database such as a shared in-memory one ("file:name?mode=memory&cache=shared"), which the
    # tests use; it lives while the writer's connection is open.
    return sqlite3.connect(path, isolation_level=None, uri=path.startswith("file:"))


class Checkpoint:
    """One stored checkpoint row."""

    __slots__ = ("through_step_seq", "covered_head", "state_digest", "checkpoint_bytes")

    def __init__(self, through_step_seq: int, covered_head: str, state_digest: str, checkpoint_bytes: bytes) -> None:
        self.through_step_seq = through_step_seq
        self.covered_head = covered_head
        self.state_digest = state_digest
        self.checkpoint_bytes = checkpoint_bytes


class _Connection:
    """One connection of its own to the database at `path`, closed by `close` or `with`."""

    def __init__(self, path: str) -> None:
        self.path = path
        self._db = _connect(path)

    def close(self) -> None:
        self._db.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class JournalStore(_Connection):
    """The journal, checkpoint and session-log tables of one SQLite database file."""

    def __init__(self, path: str) -> None:
        super().__init__(path)
        self._db.executescript(_SCHEMA)

    def _insert(self, sql: str, row: tuple[Any, ...]) -> None:
        # One transaction per row: the row is on disk when this returns.
        self._db.execute("BEGIN IMMEDIATE")
        try:
            self._db.execute(sql, row)
        except BaseException:
            self._db.execute("ROLLBACK")
            raise
        self._db.execute("COMMIT")

    def append_record(self, operation_id: str, step_seq: int, record_digest: str, record_bytes: bytes) -> None:
        self._insert("INSERT INTO records (operation_id, step_seq, record_digest, bytes) VALUES (?, ?, ?, ?)",
                     (operation_id, step_seq, record_digest, bytes(record_bytes)))

    def append_checkpoint(self, operation_id: str,
                          checkpoint: Union[Checkpoint, _kernel._CanonicalCheckpoint]) -> None:
        self._insert("INSERT INTO checkpoints (operation_id, through_step_seq, covered_head, state_digest, bytes)"
                     " VALUES (?, ?, ?, ?, ?)",
                     (operation_id, checkpoint.through_step_seq, checkpoint.covered_head, checkpoint.state_digest,
                      bytes(checkpoint.checkpoint_bytes)))

    def append_event(self, operation_id: str, stream: int, line: Union[str, bytes]) -> None:
        self._insert("INSERT INTO events (operation_id, stream, bytes) VALUES (?, ?, ?)",
                     (operation_id, stream, line if isinstance(line, bytes) else line.encode()))

    def append_task(self, operation_id: str, position: int, task_id: str, attempt_id: str,
                    launch: Optional[str] = None) -> None:
        """A launched attempt (`launch`, its JSON text) or, without a launch, its completion."""
        self._insert("INSERT INTO tasks (operation_id, position, task_id, attempt_id, launch) VALUES (?, ?, ?, ?, ?)",
                     (operation_id, position, task_id, attempt_id, launch))


class JournalReader(_Connection):
    """Reads the rows of a journal database through a connection of its own (a restore never
    shares the writer's connection, so it sees exactly what was committed)."""

    def records(self, operation_id: str, after_step: Optional[int] = None) -> list[bytes]:
        """The record bytes of the operation in append order; only those above `after_step`
        when it is given."""
        if after_step is None:
            rows = self._db.execute("SELECT bytes FROM records WHERE operation_id = ? ORDER BY seq", (operation_id,))
        else:
            rows = self._db.execute("SELECT bytes FROM records WHERE operation_id = ? AND step_seq > ? ORDER BY seq",
                                    (operation_id, after_step))
        return [bytes(r[0]) for r in rows]

    def record_rows(self, operation_id: str) -> list[tuple[int, str, bytes]]:
        """(step_seq, record_digest, bytes) of every record of the operation in append order."""
        rows = self._db.execute("SELECT step_seq, record_digest, bytes FROM records WHERE operation_id = ? ORDER BY seq",
                                (operation_id,))
        return [(r[0], r[1], bytes(r[2])) for r in rows]

    def checkpoints(self, operation_id: str) -> list[Checkpoint]:
        rows = self._db.execute("SELECT through_step_seq, covered_head, state_digest, bytes FROM checkpoints"
                                " WHERE operation_id = ? ORDER BY seq", (operation_id,))
        return [Checkpoint(r[0], r[1], r[2], bytes(r[3])) for r in rows]

    def latest_checkpoint(self, operation_id: str) -> Optional[Checkpoint]:
        found = self.checkpoints(operation_id)
        return found[-1] if found else None

    def running_tasks(self, operation_id: str, position: int) -> dict[str, tuple[str, str]]:
        """{task_id: (attempt_id, launch text)} of the attempts launched and not completed by the
        inputs before `position`, in launch order. Rows at or past it belong to inputs the
        journal does not hold and are left out."""
        running: dict[str, tuple[str, str]] = {}
        rows = self._db.execute("SELECT task_id, attempt_id, launch FROM tasks WHERE operation_id = ? AND position < ?"
                                " ORDER BY seq", (operation_id, position))
        for task_id, attempt_id, launch in rows:
            if launch is None:
                running.pop(task_id, None)
            else:
                running[task_id] = (attempt_id, launch)
        return running

    def session_logs(self, operation_id: str) -> list[list[bytes]]:
        """The operation's session-log streams, each a list of event lines (bytes), by stream."""
        streams: dict[int, list[bytes]] = {}
        rows = self._db.execute("SELECT stream, bytes FROM events WHERE operation_id = ? ORDER BY stream, seq",
                                (operation_id,))
        for stream, line in rows:
            streams.setdefault(stream, []).append(bytes(line))
        return [streams[s] for s in sorted(streams)]
