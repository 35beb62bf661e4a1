// A file-system type for the interpreter's (Emscripten) virtual file system that keeps every file in a
// directory of the host. The board's flash is that directory, so a test can seed files before a run
// and read back what the board wrote, with nothing to synchronise.
//
// Nodes are never kept in the virtual file system's name cache: each path lookup asks the host again,
// so files a test adds or deletes while the board runs are seen at once.
import fs from "node:fs";
import path from "node:path";

// Host error codes -> WASI errno, the numbers the virtual file system speaks internally.
const WASI_ERRNO = {
    EPERM: 63,
    ENOENT: 44,
    EIO: 29,
    EBADF: 8,
    EAGAIN: 6,
    ENOMEM: 48,
    EACCES: 2,
    EBUSY: 10,
    EEXIST: 20,
    EXDEV: 75,
    ENODEV: 43,
    ENOTDIR: 54,
    EISDIR: 31,
    EINVAL: 28,
    EMFILE: 33,
    EFBIG: 22,
    ENOSPC: 51,
    ESPIPE: 70,
    EROFS: 69,
    ENAMETOOLONG: 37,
    ENOSYS: 52,
    ENOTEMPTY: 55,
    ELOOP: 32,
};

const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;
const BLOCK_BYTES = 4096;

// The flash file system the board reports: by default an ESP32's 2 MiB data partition in 4 KiB
// blocks. Like a little-fs volume, every file and directory takes at least one block and two blocks
// hold the superblock, so the free space shrinks as the board (or a test) stores files; and like a
// real flash it fills up: creating or growing a file beyond its blocks fails with ENOSPC.
export const DEFAULT_FLASH_BLOCKS = 512;
export const FLASH_BLOCK_BYTES = 4096;
const RESERVED_BLOCKS = 2;

function blocksOfFile(size) {
    return Math.max(1, Math.ceil(size / BLOCK_BYTES));
}

export function createHostFs(FS, flashBlocks = DEFAULT_FLASH_BLOCKS) {
    const FLASH_BLOCKS = flashBlocks;
    const ownNodes = new WeakSet();

    function errnoFrom(error) {
        if (error instanceof FS.ErrnoError) return error;
        const code = error && error.code ? WASI_ERRNO[error.code] : undefined;
        if (code === undefined) throw error;
        return new FS.ErrnoError(code);
    }

    function host(fn) {
        try {
            return fn();
        } catch (error) {
            throw errnoFrom(error);
        }
    }

    function realPath(node) {
        const parts = [];
        while (node.parent !== node) {
            parts.push(node.name);
            node = node.parent;
        }
        parts.push(node.mount.opts.root);
        return path.join(...parts.reverse());
    }

    function modeOf(hostPath) {
        const st = host(() => fs.lstatSync(hostPath));
        return st.isDirectory() ? S_IFDIR | 0o777 : S_IFREG | 0o666;
    }

    function createNode(parent, name, mode) {
        const node = FS.createNode(parent, name, mode, 0);
        ownNodes.add(node);
        FS.hashRemoveNode(node);
        node.node_ops = nodeOps;
        node.stream_ops = streamOps;
        return node;
    }

    // Keep our nodes out of the name cache even where the virtual file system re-adds them (rename).
    const hashAddNode = FS.hashAddNode;
    FS.hashAddNode = (node) => {
        if (!ownNodes.has(node)) hashAddNode(node);
    };

    function usedBlocks(dir) {
        let blocks = 0;
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, entry.name);
            if (entry.isDirectory()) {
                blocks += 1 + usedBlocks(full);
            } else {
                blocks += blocksOfFile(fs.lstatSync(full).size);
            }
        }
        return blocks;
    }

    // Fails with ENOSPC unless the flash has `more` blocks left.
    function claimBlocks(node, more) {
        if (more <= 0) return;
        const used = RESERVED_BLOCKS + host(() => usedBlocks(node.mount.opts.root));
        if (used + more > FLASH_BLOCKS) throw new FS.ErrnoError(WASI_ERRNO.ENOSPC);
    }

    const nodeOps = {
        getattr(node) {
            const st = host(() => fs.lstatSync(realPath(node)));
            const isDir = st.isDirectory();
            node.mode = isDir ? S_IFDIR | 0o777 : S_IFREG | 0o666;
            const size = isDir ? 0 : st.size;
            return {
                dev: 1,
                ino: st.ino,
                mode: node.mode,
                nlink: 1,
                uid: 0,
                gid: 0,
                rdev: 0,
                size,
                atime: st.atime,
                mtime: st.mtime,
                ctime: st.ctime,
                blksize: BLOCK_BYTES,
                blocks: Math.ceil(size / BLOCK_BYTES),
            };
        },
        setattr(node, attr) {
            const hostPath = realPath(node);
            host(() => {
                if (attr.size !== undefined) fs.truncateSync(hostPath, attr.size);
                if (attr.atime !== undefined || attr.mtime !== undefined) {
                    const st = fs.lstatSync(hostPath);
                    fs.utimesSync(hostPath, new Date(attr.atime ?? st.atime), new Date(attr.mtime ?? st.mtime));
                }
            });
        },
        lookup(parent, name) {
            return createNode(parent, name, modeOf(path.join(realPath(parent), name)));
        },
        mknod(parent, name, mode) {
            claimBlocks(parent, 1);
            const node = createNode(parent, name, mode);
            const hostPath = realPath(node);
            host(() => {
                if (FS.isDir(node.mode)) fs.mkdirSync(hostPath);
                else fs.writeFileSync(hostPath, "", { flag: "wx" });
            });
            return node;
        },
        rename(oldNode, newDir, newName) {
            const from = realPath(oldNode);
            const to = path.join(realPath(newDir), newName);
            host(() => fs.renameSync(from, to));
            oldNode.name = newName;
        },
        unlink(parent, name) {
            host(() => fs.unlinkSync(path.join(realPath(parent), name)));
        },
        rmdir(parent, name) {
            host(() => fs.rmdirSync(path.join(realPath(parent), name)));
        },
        readdir(node) {
            return [".", "..", ...host(() => fs.readdirSync(realPath(node)))];
        },
        symlink() {
            throw new FS.ErrnoError(WASI_ERRNO.EPERM);
        },
        readlink() {
            throw new FS.ErrnoError(WASI_ERRNO.EINVAL);
        },
        statfs(root) {
            const used = Math.min(FLASH_BLOCKS, RESERVED_BLOCKS + host(() => usedBlocks(root)));
            const free = FLASH_BLOCKS - used;
            return {
                bsize: BLOCK_BYTES,
                frsize: BLOCK_BYTES,
                blocks: FLASH_BLOCKS,
                bfree: free,
                bavail: free,
                files: 0,
                ffree: 0,
                fsid: 0,
                flags: 0,
                namelen: 255,
            };
        },
    };

    // Emscripten open flags (musl values) -> host flags. Creation and truncation were already done by
    // the virtual file system before `open` is called; only the access mode and append remain.
    function hostFlags(flags) {
        const access = [fs.constants.O_RDONLY, fs.constants.O_WRONLY, fs.constants.O_RDWR][flags & 3];
        return access | (flags & 0o2000 ? fs.constants.O_APPEND : 0);
    }

    const streamOps = {
        open(stream) {
            if (FS.isFile(stream.node.mode)) {
                stream.shared.refcount = 1;
                stream.nfd = host(() => fs.openSync(realPath(stream.node), hostFlags(stream.flags)));
            }
        },
        dup(stream) {
            if (stream.shared.refcount !== undefined) stream.shared.refcount++;
        },
        close(stream) {
            if (stream.nfd !== undefined && --stream.shared.refcount === 0) {
                host(() => fs.closeSync(stream.nfd));
            }
        },
        read(stream, buffer, offset, length, position) {
            if (length === 0) return 0;
            return host(() => fs.readSync(stream.nfd, buffer, offset, length, position));
        },
        write(stream, buffer, offset, length, position) {
            if (length === 0) return 0;
            const size = host(() => fs.fstatSync(stream.nfd).size);
            claimBlocks(stream.node, blocksOfFile(Math.max(size, position + length)) - blocksOfFile(size));
            return host(() => fs.writeSync(stream.nfd, buffer, offset, length, position));
        },
        llseek(stream, offset, whence) {
            let position = offset;
            if (whence === 1) position += stream.position;
            else if (whence === 2 && FS.isFile(stream.node.mode)) position += host(() => fs.fstatSync(stream.nfd).size);
            if (position < 0) throw new FS.ErrnoError(WASI_ERRNO.EINVAL);
            return position;
        },
    };

    return {
        mount(mount) {
            const root = FS.createNode(null, "/", S_IFDIR | 0o777, 0);
            root.node_ops = nodeOps;
            root.stream_ops = streamOps;
            return root;
        },
    };
}
