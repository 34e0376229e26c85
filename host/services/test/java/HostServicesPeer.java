import com.ostrel.host.services.NamedSemaphore;
import com.ostrel.host.services.NativeMemoryBlock;
import com.ostrel.host.services.SharedMemory;
import com.ostrel.host.services.WindowsPlatform;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** The second process of the host-services tests: the engine's side of shared objects, or an opener call. */
public final class HostServicesPeer {
    public static void main(String[] args) throws Exception {
        if (args[0].equals("open")) {
            boolean failed = WindowsPlatform.ShellExecute(0, "open", args[1], null, null, 1);
            System.exit(failed ? 3 : 0);
        }
        // args: memory name, size, semaphore to wait on, semaphore to release.
        long memory = SharedMemory.createClientNative(args[0], Long.parseLong(args[1]));
        long wait = NamedSemaphore.createClientNative(args[2]);
        long signal = NamedSemaphore.createClientNative(args[3]);
        if (memory == 0) {
            System.exit(2);
        }
        ByteBuffer block = NativeMemoryBlock.allocateByteBuffer(SharedMemory.getSharedMemoryAddress(memory), 16)
                               .order(ByteOrder.LITTLE_ENDIAN);
        NamedSemaphore.aquire(wait);
        block.putInt(4, block.getInt(0) + 1);
        NamedSemaphore.release(signal, 1);
        NamedSemaphore.dispose(wait);
        NamedSemaphore.dispose(signal);
        SharedMemory.destroy(memory);
        System.exit(0);
    }
}
