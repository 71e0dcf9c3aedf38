// The shell file system's objects in the tree. Stand-in until the file
// system exists: the nodes are made in their places, without members.
#pragma once

// Makes the process-wide `files` node (order 30) with its `mounts` and
// `cache` children once, and registers the install hook that gives every
// machine its `images` node under it. Later calls do nothing.
void files_register(void);
