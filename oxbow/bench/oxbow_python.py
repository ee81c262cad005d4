"""The Python peer of the oxbow benchmark: the same store, fetch and delete
loops over dbm.gnu (Python's gdbm module).

    python3 oxbow_python.py FILE COUNT KEYSIZE VALUESIZE

Keys and values as in oxbow_direct.c, with their terminating NUL so that
the file holds the same bytes; a miss is the lookup's KeyError, caught. The loops run inside functions, with the keys
made beforehand. Prints one line per phase: "<phase> <seconds>", in CPU
seconds of the thread, as the other contenders measure."""
import dbm.gnu
import sys
import time


def store(db, keys, value):
    for k in keys:
        db[k] = value


def fetch(db, keys):
    for k in keys:
        db[k]


def miss(db, keys):
    for k in keys:
        try:
            db[k]
        except KeyError:
            pass


def delete(db, keys):
    for k in keys:
        del db[k]


def main():
    path, count, key_size, value_size = sys.argv[1], *map(int, sys.argv[2:5])
    keys = [b"k%0*d\0" % (key_size - 1, i) for i in range(count)]
    misses = [b"m%0*d\0" % (key_size - 1, i) for i in range(count)]
    value = b"v" * value_size + b"\0"
    db = dbm.gnu.open(path, "nu")
    for phase, run in (("store", lambda: store(db, keys, value)),
                       ("fetch", lambda: fetch(db, keys)),
                       ("miss", lambda: miss(db, misses)),
                       ("delete", lambda: delete(db, keys))):
        start = time.thread_time()
        run()
        print("%s %.6f" % (phase, time.thread_time() - start))
    db.close()


main()
