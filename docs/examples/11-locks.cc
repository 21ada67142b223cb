// Locks between processes: while this process holds a record, another one can
// neither lock nor read it, and nothing waits.
#include <sys/wait.h>
#include <tabulo/table/dbf.h>
#include <unistd.h>

#include <cstdio>

// What another process sees: its exit status is 0 when it fared as expected.
int otherProcess() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;  // record 1 is free: open reads it
    table.goTo(2);
    const int moved = table.recNo();  // the cursor stays on record 1
    const int blocked = table.stoppedAtLock();
    const int fileLock = table.lockFile();
    std::printf("other process: goTo(2) stays on %d, stoppedAtLock %d, lockFile %d\n", moved,
                blocked, fileLock);
    std::fflush(stdout);
    return moved == 1 && blocked == 1 && fileLock == 0 ? 0 : 1;
}

int main() {
    dbf table("customers.dbf");
    if (!table.open()) return 1;
    table.goTo(2);
    std::printf("lockRecord on 2: %d\n", table.lockRecord());
    std::fflush(stdout);

    const pid_t child = fork();
    if (child == 0) _exit(otherProcess());
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("other process ended with %d\n", WEXITSTATUS(status));

    // unlockFile releases the lock this table holds, record or file.
    table.unlockFile();
    std::printf("lockFile after unlocking: %d\n", table.lockFile());
    table.unlockFile();
}
