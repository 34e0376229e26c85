"""Named POSIX semaphores through libc (sem_open, sem_post, sem_timedwait, sem_close, sem_unlink).

System names become POSIX names exactly as the engine maps them: "/", then (when BASE_NAMED_OBJECT_PREFIX is set
and not empty) the escaped prefix and ".", then the escaped system name, with a leading "Global\\" or "Local\\"
dropped. Escaping keeps ASCII letters, digits and "-"; any other ASCII character becomes "_" and two upper-case
hex digits; any other code point (or non-ASCII byte of the prefix) becomes "_U" and eight upper-case hex digits.
"""

import ctypes
import ctypes.util
import errno
import os
import re
import threading
import time
import uuid

from .errors import PeerTimeout, SemaphoreError

PREFIX_VARIABLE = "BASE_NAMED_OBJECT_PREFIX"

# The engine's client names its semaphore "solvane-queue-capacity-" and 36 UUID characters; nothing else is opened.
CLIENT_SEMAPHORE_PREFIX = "solvane-queue-capacity-"
CLIENT_SEMAPHORE_PATTERN = re.compile(
    r"solvane-queue-capacity-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
# What this peer calls the semaphore it offers the client (the application's choice; any name works).
PEER_SEMAPHORE_PREFIX = "app-peer-request-capacity-"

_NAMESPACE_PREFIXES = ("Global\\", "Local\\")
_WAIT_SLICE = 0.05


def _escape_code(code):
    ch = chr(code) if code < 128 else ""
    if ch and (ch.isascii() and (ch.isalnum() or ch == "-")):
        return ch
    if code < 128:
        return f"_{code:02X}"
    return f"_U{code:08X}"


def posix_name(name, prefix=None):
    """The POSIX name of system name `name`; the prefix defaults to BASE_NAMED_OBJECT_PREFIX (read on each call)."""
    if prefix is None:
        prefix = os.environb.get(PREFIX_VARIABLE.encode(), b"")
    if isinstance(prefix, str):
        prefix = prefix.encode("utf-8")
    for ns in _NAMESPACE_PREFIXES:
        if name.startswith(ns):
            name = name[len(ns):]
            break
    escaped = "".join(_escape_code(ord(c)) for c in name)
    if prefix:
        return "/" + "".join(_escape_code(b) for b in prefix) + "." + escaped
    return "/" + escaped


def is_client_semaphore_name(name):
    """True for the names the engine's client makes (the only names the peer opens)."""
    return isinstance(name, str) and CLIENT_SEMAPHORE_PATTERN.fullmatch(name) is not None


def make_peer_semaphore_name():
    return PEER_SEMAPHORE_PREFIX + str(uuid.uuid4())


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


_libc = None
_SEM_FAILED = ctypes.c_void_p(-1).value


def _lib():
    global _libc
    if _libc is None:
        lib = None
        for candidate in ("libc.so.6", ctypes.util.find_library("c"), ctypes.util.find_library("pthread")):
            if not candidate:
                continue
            try:
                lib = ctypes.CDLL(candidate, use_errno=True)
                lib.sem_open  # noqa: B018 (raises when the library lacks it)
                break
            except (OSError, AttributeError):
                lib = None
        if lib is None:
            raise SemaphoreError("no C library with sem_open found")
        lib.sem_open.restype = ctypes.c_void_p
        lib.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        for fn in ("sem_post", "sem_trywait", "sem_close"):
            getattr(lib, fn).restype = ctypes.c_int
            getattr(lib, fn).argtypes = [ctypes.c_void_p]
        lib.sem_timedwait.restype = ctypes.c_int
        lib.sem_timedwait.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Timespec)]
        lib.sem_getvalue.restype = ctypes.c_int
        lib.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
        lib.sem_unlink.restype = ctypes.c_int
        lib.sem_unlink.argtypes = [ctypes.c_char_p]
        _libc = lib
    return _libc


def _error(what, name):
    code = ctypes.get_errno()
    return SemaphoreError(f"{what} {name!r}: {os.strerror(code)} (errno {code})")


class NamedSemaphore:
    """A named semaphore handle. The creator owns the name and removes it on close; openers only close."""

    def __init__(self, handle, name, posix, owner):
        self._handle = handle
        self.name = name
        self.posix_name = posix
        self.owner = owner
        self._lock = threading.Condition()
        self._users = 0
        self._closed = False

    @classmethod
    def create(cls, name, initial_count=0, prefix=None):
        """Creates a new semaphore (exclusively, mode 0600); SemaphoreError when the name is taken."""
        if not 0 <= initial_count <= 0x7FFFFFFF:
            raise SemaphoreError(f"initial count {initial_count} is out of range")
        posix = posix_name(name, prefix)
        handle = _lib().sem_open(posix.encode(), os.O_CREAT | os.O_EXCL, 0o600, initial_count)
        if handle is None or handle == _SEM_FAILED:
            raise _error("cannot create semaphore", posix)
        return cls(handle, name, posix, owner=True)

    @classmethod
    def open(cls, name, prefix=None):
        """Opens an existing semaphore; SemaphoreError when there is none."""
        posix = posix_name(name, prefix)
        handle = _lib().sem_open(posix.encode(), 0, 0, 0)
        if handle is None or handle == _SEM_FAILED:
            raise _error("cannot open semaphore", posix)
        return cls(handle, name, posix, owner=False)

    @staticmethod
    def unlink(name, prefix=None):
        """Removes a name left behind (for example by a crashed run); False when there was none."""
        posix = posix_name(name, prefix)
        if _lib().sem_unlink(posix.encode()) == 0:
            return True
        if ctypes.get_errno() == errno.ENOENT:
            return False
        raise _error("cannot unlink semaphore", posix)

    def _enter(self):
        with self._lock:
            if self._closed:
                raise SemaphoreError(f"semaphore {self.name!r} is closed")
            self._users += 1
            return self._handle

    def _leave(self):
        with self._lock:
            self._users -= 1
            self._lock.notify_all()

    def post(self, count=1):
        """Gives `count` counts."""
        handle = self._enter()
        try:
            for _ in range(count):
                if _lib().sem_post(handle) != 0:
                    raise _error("cannot post semaphore", self.posix_name)
        finally:
            self._leave()

    def wait(self, timeout):
        """Takes one count, waiting at most `timeout` seconds; False when none came in time."""
        deadline = time.monotonic() + max(0.0, timeout)
        handle = self._enter()
        try:
            while True:
                if _lib().sem_trywait(handle) == 0:
                    return True
                code = ctypes.get_errno()
                if code not in (errno.EAGAIN, errno.EINTR):
                    raise _error("cannot wait on semaphore", self.posix_name)
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                # Short slices keep close() from waiting long and survive wall-clock jumps.
                now = time.time() + min(left, _WAIT_SLICE)
                ts = _Timespec(int(now), int((now - int(now)) * 1e9))
                if _lib().sem_timedwait(handle, ctypes.byref(ts)) == 0:
                    return True
                code = ctypes.get_errno()
                if code not in (errno.ETIMEDOUT, errno.EINTR):
                    raise _error("cannot wait on semaphore", self.posix_name)
                with self._lock:
                    if self._closed:
                        raise SemaphoreError(f"semaphore {self.name!r} was closed while waiting")
        finally:
            self._leave()

    def acquire(self, timeout):
        """Like wait, but raises PeerTimeout when no count came in time."""
        if not self.wait(timeout):
            raise PeerTimeout(f"no count of semaphore {self.name!r} within {timeout:g} s")

    def value(self):
        """The current count."""
        handle = self._enter()
        try:
            out = ctypes.c_int()
            if _lib().sem_getvalue(handle, ctypes.byref(out)) != 0:
                raise _error("cannot read semaphore", self.posix_name)
            return out.value
        finally:
            self._leave()

    @property
    def closed(self):
        return self._closed

    def close(self):
        """Closes the handle (after any wait in progress has ended); the creator also removes the name."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            while self._users:
                self._lock.wait(1.0)
            handle, self._handle = self._handle, None
        _lib().sem_close(handle)
        if self.owner:
            _lib().sem_unlink(self.posix_name.encode())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"NamedSemaphore({self.name!r} -> {self.posix_name!r}{', owner' if self.owner else ''})"
