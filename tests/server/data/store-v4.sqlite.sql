-- A SQLite run store of schema version 4, as the server made it before run texts were stored
-- compressed apart from their summaries: its version table and its migration steps 1 to 4,
-- word for word. The tests insert runs with that server's own INSERT statement.
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (0);
CREATE TABLE runs (  id INTEGER PRIMARY KEY AUTOINCREMENT,  hash BLOB NOT NULL UNIQUE,  gid INTEGER NOT NULL,  body TEXT NOT NULL,  created_at INTEGER NOT NULL);
ALTER TABLE runs ADD COLUMN uploader TEXT NOT NULL DEFAULT '';CREATE INDEX runs_created_at ON runs (created_at);
ALTER TABLE runs ADD COLUMN game_version INTEGER NOT NULL DEFAULT 16;ALTER TABLE runs ADD COLUMN config_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE runs ADD COLUMN finish_tick INTEGER;CREATE INDEX runs_version_id ON runs (game_version, id);
UPDATE schema_version SET version = 4;
