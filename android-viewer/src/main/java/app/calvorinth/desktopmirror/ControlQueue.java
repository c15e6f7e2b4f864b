package app.calvorinth.desktopmirror;

import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;

/** The one control worker: input commands run strictly in order, at most CAPACITY waiting. */
final class ControlQueue {
    static final int CAPACITY = 32;

    private final ThreadPoolExecutor executor = new ThreadPoolExecutor(1, 1, 0, TimeUnit.MILLISECONDS,
            new LinkedBlockingQueue<Runnable>(CAPACITY), task -> {
                Thread thread = new Thread(task, "Calvorinth-input");
                thread.setDaemon(true);
                return thread;
            }, new ThreadPoolExecutor.AbortPolicy());

    /** Queues the task; false when the queue is full or the worker has stopped. */
    boolean offer(Runnable task) {
        try {
            executor.execute(task);
            return true;
        } catch (RejectedExecutionException e) {
            return false;
        }
    }

    int waiting() {
        return executor.getQueue().size();
    }

    void dropWaiting() {
        executor.getQueue().clear();
    }

    /** Stops the worker at once; waiting tasks are dropped. */
    void shutdown() {
        executor.shutdownNow();
    }
}
