// Java members that the processor-14 tests associate APL names with: static and instance
// methods and fields of each kind, a constructor, a method that throws, and one that calls back
// into the interpreter that called it.
import com.qor.kalo.*;

public class JavaSample {
  public static int count = 3;
  public static String name = "abc";
  public static int[] numbers = {4, 5, 6};
  public static int[] nothing = null;
  public static int[] pair = {4, 5};
  public static String[] words = {"ab", "cde"};
  public static double ratio = 0.5;
  public static long big = 1L << 40;
  public static char letter = 'q';

  public int total;
  public int[] seen = {7};

  public JavaSample() {}

  public JavaSample(int start) { total = start; }

  public static int add(int a, int b) { return a + b; }

  public int addTo(int n) { total += n; return total; }

  public static String greet(String who) { return "hello " + who; }

  public static int length(int[] xs) { return xs.length; }

  public static int fail(int n) {
    String s = n > 100 ? "" : null;
    return s.length();
  }

  // Tries to stop the interpreter that is running this call: refused while it is busy.
  public static void stopMe(Kalointerp k) throws Kaloexception {
    k.KaloStop(k.KaloEnv);
  }

  // Runs an expression in the interpreter that called this method and lets its error through.
  public static int callBack(Kalointerp k, String expr) throws Kaloexception {
    Kaloobject e = new Kaloobject(Kaloobject.KaloCreate(k, k.KaloEnv, expr), k);
    Kaloobject z = k.KaloExecute(k.KaloEnv, e);
    return z == null ? -1 : Kaloobject.intKaloCoerce(z.ObjData);
  }
}
