// File systems on which a lease does not see every writer: network and
// cluster file systems (a writer on another host need not break it) and FUSE
// (a writer on the backing store, or on the far side of a network client
// such as GlusterFS's, does not). A lease may well be granted there, and
// RENAME_NOREPLACE may be refused; neither can be trusted. Bags on such a
// file system are split as where no lease can be had, and erased through a
// plain rename to the run's own hidden name.
#pragma once

#include "filehandle/file_handle.h"

// True for the file system type `type` (statfs f_type) of such a file
// system: NFS, FUSE, CIFS, SMB2, 9p, Ceph, AFS (both kinds), Lustre, GPFS,
// GFS2, OCFS2.
bool SharedFsType(long type);

// True when the open file `handle` is on such a file system.
bool FileOnSharedFs(FileHandle handle);

// True when the directory that holds `path` (a path in the system's form) is
// on such a file system. A directory that can't be looked at counts as not.
// The answer for the last directory asked is kept for the run (a file
// system mounted over it meanwhile is not seen).
bool PathDirOnSharedFs(const char* path);
