// Drives an interpreter from Java through javalink: start, execute, apply, objects of every Java
// type both ways, a CDR round trip, interpreter errors as Kaloexception, the limits of the
// conversions, calls from several threads, stop and stale objects. Prints "N passed, N failed"; exits non-zero on a failure.
import com.qor.kalo.*;
import java.util.Arrays;

public class JavalinkTest {
  static int passed, failed;
  static Kalointerp k;
  static int env;

  static void check(String what, boolean ok) {
    if (ok) passed++;
    else {
      failed++;
      System.out.println("FAILED: " + what);
    }
  }

  interface Body { void run() throws Exception; }

  // Runs body and expects a Kaloexception of the given event type.
  static void expectError(String what, int type, int code, Body body) {
    try {
      body.run();
      check(what + " (no exception)", false);
    } catch (Kaloexception x) {
      check(what + " gives " + x.Type + " " + x.Code + " " + x.getMessage(), x.Type == type && x.Code == code);
    } catch (Exception x) {
      check(what + " threw " + x, false);
    }
  }

  static Kaloobject obj(int holder) { return new Kaloobject(holder, k); }
  static Kaloobject text(String s) throws Kaloexception { return obj(Kaloobject.KaloCreate(k, env, s)); }
  static Kaloobject exec(String s) throws Kaloexception { return k.KaloExecute(env, text(s)); }

  public static void main(String[] args) throws Exception {
    env = new Kalointerp(0).KaloStart();
    check("start gives an environment", env != 0);
    k = new Kalointerp(env);

    // Expressions and functions.
    check("2+3 is 5", Kaloobject.intKaloCoerce(exec("2+3").ObjData) == 5);
    check("an assignment has no value to return", exec("A←⍳3") == null);
    Kaloobject v = obj(Kaloobject.KaloCreate(k, env, new int[] {1, 2, 3}, "[I"));
    check("⌽ applied to 1 2 3", Arrays.equals(Kaloobject.intarrayKaloCoerce(k.KaloExecute(env, text("⌽"), v).ObjData), new int[] {3, 2, 1}));
    exec("⎕FX 'Z←SUM X' 'Z←+/X'");
    check("a defined function applied", Kaloobject.intKaloCoerce(k.KaloExecute(env, text("SUM"), v).ObjData) == 6);
    Kaloobject two = obj(Kaloobject.KaloCreate(k, env, 2));
    int[] r = Kaloobject.intarrayKaloCoerce(k.KaloExecute(env, two, text("⍴"), v).ObjData);
    check("2 ⍴ 1 2 3", Arrays.equals(r, new int[] {1, 2}));
    check("text back", "abc⍴".equals(Kaloobject.stringKaloCoerce(exec("'abc⍴'").ObjData)));

    // Every Java type: made, inspected and read back.
    int h;
    h = Kaloobject.KaloCreate(k, env, true);
    check("boolean", Kaloobject.KaloType(h) == 0 && Kaloobject.booleanKaloCoerce(h));
    h = Kaloobject.KaloCreate(k, env, (byte) 65);
    check("byte is a one-byte character", Kaloobject.KaloType(h) == 4 && Kaloobject.byteKaloCoerce(h) == 65);
    h = Kaloobject.KaloCreate(k, env, '⍴');
    check("char is a four-byte character", Kaloobject.KaloType(h) == 5 && Kaloobject.charKaloCoerce(h) == '⍴');
    h = Kaloobject.KaloCreate(k, env, 2.5);
    check("double", Kaloobject.KaloType(h) == 2 && Kaloobject.doubleKaloCoerce(h) == 2.5);
    h = Kaloobject.KaloCreate(k, env, 1.5f);
    check("float", Kaloobject.floatKaloCoerce(h) == 1.5f);
    h = Kaloobject.KaloCreate(k, env, 1000000000000000L);
    check("long as a float, exactly", Kaloobject.KaloType(h) == 2 && Kaloobject.longKaloCoerce(h) == 1000000000000000L);
    h = Kaloobject.KaloCreate(k, env, (short) -7);
    check("short", Kaloobject.KaloType(h) == 1 && Kaloobject.shortKaloCoerce(h) == -7);
    h = Kaloobject.KaloCreate(k, env, new boolean[] {true, false, true}, "[Z");
    check("boolean[] is an integer vector", Kaloobject.KaloType(h) == 1
          && Arrays.equals(Kaloobject.booleanarrayKaloCoerce(h), new boolean[] {true, false, true}));
    h = Kaloobject.KaloCreate(k, env, new byte[] {1, 2, (byte) 200}, "[B");
    check("byte[]", Arrays.equals(Kaloobject.bytearrayKaloCoerce(h), new byte[] {1, 2, (byte) 200}));
    h = Kaloobject.KaloCreate(k, env, "x⍳y".toCharArray(), "[C");
    check("char[]", Arrays.equals(Kaloobject.chararrayKaloCoerce(h), "x⍳y".toCharArray()));
    h = Kaloobject.KaloCreate(k, env, new double[] {1.5, -2}, "[D");
    check("double[]", Arrays.equals(Kaloobject.doublearrayKaloCoerce(h), new double[] {1.5, -2}));
    h = Kaloobject.KaloCreate(k, env, new float[] {0.25f}, "[F");
    check("float[]", Arrays.equals(Kaloobject.floatarrayKaloCoerce(h), new float[] {0.25f}));
    h = Kaloobject.KaloCreate(k, env, new long[] {-3, 1L << 40}, "[J");
    check("long[]", Arrays.equals(Kaloobject.longarrayKaloCoerce(h), new long[] {-3, 1L << 40}));
    h = Kaloobject.KaloCreate(k, env, new short[] {-1, 300}, "[S");
    check("short[]", Arrays.equals(Kaloobject.shortarrayKaloCoerce(h), new short[] {-1, 300}));
    h = Kaloobject.KaloCreate(k, env, new String[] {"ab", "", "⍺"}, "[Ljava.lang.String;");
    check("String[] is nested", Kaloobject.KaloType(h) == 7
          && Arrays.equals(Kaloobject.stringarrayKaloCoerce(h), new String[] {"ab", "", "⍺"}));
    h = Kaloobject.KaloCreate(k, env, new int[][] {{1, 2}, {3}}, "[[I");
    check("int[][] is a nested vector", Kaloobject.KaloType(h) == 7 && Kaloobject.KaloShape(h)[0] == 2);
    h = Kaloobject.KaloCreate(k, env, new StringBuilder("sb"), "java.lang.StringBuilder");
    check("an object by its dotted class name is an integer", Kaloobject.KaloType(h) == 1 && Kaloobject.intKaloCoerce(h) != 0);
    h = Kaloobject.KaloCreate(k, env, new Object(), true);
    check("a global reference is an integer", Kaloobject.KaloType(h) == 1);
    Kaloobject.KaloFree(h);
    check("shape of a scalar is empty", Kaloobject.KaloShape(Kaloobject.KaloCreate(k, env, 1)).length == 0);
    Kaloobject m = exec("2 3⍴⍳6");
    check("shape of a matrix", Arrays.equals(Kaloobject.KaloShape(m.ObjData), new int[] {2, 3}) && Kaloobject.KaloRank(m.ObjData) == 2);
    check("a one-element vector reads as a scalar", Kaloobject.intKaloCoerce(exec(",7").ObjData) == 7);

    // The limits of the conversions.
    expectError("double NaN", 1, 12, () -> Kaloobject.KaloCreate(k, env, Double.NaN));
    expectError("two elements for an int", 5, 3, () -> Kaloobject.intKaloCoerce(exec("1 2").ObjData));
    expectError("a character matrix for a String", 5, 2, () -> Kaloobject.stringKaloCoerce(exec("2 2⍴'abcd'").ObjData));
    expectError("3.5 for an int", 5, 4, () -> Kaloobject.intKaloCoerce(exec("3.5").ObjData));
    expectError("2147483648 for an int", 5, 4, () -> Kaloobject.intKaloCoerce(exec("2147483648").ObjData));
    check("2147483647 for an int", Kaloobject.intKaloCoerce(exec("2147483647").ObjData) == 2147483647);
    expectError("40000 for a short", 5, 4, () -> Kaloobject.shortKaloCoerce(exec("40000").ObjData));
    expectError("1E30 for a long", 5, 4, () -> Kaloobject.longKaloCoerce(exec("1E30").ObjData));
    check("1E15 for a long", Kaloobject.longKaloCoerce(exec("1E15").ObjData) == 1000000000000000L);
    expectError("a complex number for a double", 5, 4, () -> Kaloobject.doubleKaloCoerce(exec("0J1").ObjData));
    check("a complex number is a true boolean", Kaloobject.booleanKaloCoerce(exec("0J1").ObjData));
    expectError("a number for a byte", 5, 4, () -> Kaloobject.byteKaloCoerce(exec("65").ObjData));
    expectError("a String[] with a null", 1, 5, () -> Kaloobject.KaloCreate(k, env, new String[] {"a", null}, "[Ljava/lang/String;"));
    expectError("an Object[] with a null", 1, 5, () -> Kaloobject.KaloCreate(k, env, new Object[] {null}, "[Ljava/lang/Object;"));
    expectError("a null array", 3, 1, () -> Kaloobject.KaloCreate(k, env, null, "[I"));
    expectError("a simple vector for String[]", 5, 4, () -> Kaloobject.stringarrayKaloCoerce(exec("'ab'").ObjData));
    // The largest and smallest longs come back as themselves (the largest is 2^63 as a number).
    check("Long.MAX_VALUE both ways", Kaloobject.longKaloCoerce(Kaloobject.KaloCreate(k, env, Long.MAX_VALUE)) == Long.MAX_VALUE);
    check("Long.MIN_VALUE both ways", Kaloobject.longKaloCoerce(Kaloobject.KaloCreate(k, env, Long.MIN_VALUE)) == Long.MIN_VALUE);
    long[] ends = {Long.MAX_VALUE, Long.MIN_VALUE};
    check("long[] of both ends", Arrays.equals(Kaloobject.longarrayKaloCoerce(Kaloobject.KaloCreate(k, env, ends, "[J")), ends));
    expectError("beyond the largest long", 5, 4, () -> Kaloobject.longKaloCoerce(exec("9.3E18").ObjData));
    // An object is read only as what it is: a type text naming another class is refused.
    Object[][] wrongTypes = {
        {new int[] {1, 2}, "[D"}, {new int[] {1, 2}, "java.lang.String"}, {new int[] {1, 2}, "[Ljava.lang.String;"},
        {new int[] {1, 2}, "[[I"}, {new Object(), "[I"}, {new String[] {"a"}, "[[I"}, {new int[][] {{1}}, "[I"},
        {"text", "[C"}};
    for (Object[] w : wrongTypes)
      expectError(w[0].getClass().getName() + " as " + w[1], 5, 4, () -> Kaloobject.KaloCreate(k, env, w[0], (String) w[1]));
    expectError("a type text of no type", 2, 2, () -> Kaloobject.KaloCreate(k, env, new int[1], "[Q"));
    check("an Object[] as Object[]", Kaloobject.KaloShape(Kaloobject.KaloCreate(k, env, new Object[] {"s"}, "[Ljava.lang.Object;"))[0] == 1);
    check("a String as a String", "text".equals(Kaloobject.stringKaloCoerce(Kaloobject.KaloCreate(k, env, "text", "java.lang.String"))));
    expectError("a null Kaloobject argument", 5, 4, () -> k.KaloExecute(env, null));

    // A CDR round trip.
    Kaloobject nested = exec("1 (2 3) ('ab' (⊂'c')) 4.5");
    Kalocdr cdr = new Kalocdr();
    cdr.Cdr = Kaloobject.cdrKaloCoerce(nested.ObjData);
    Kaloobject back = obj(Kaloobject.KaloCreate(k, env, cdr));
    check("CDR round trip ≡", Kaloobject.intKaloCoerce(k.KaloExecute(env, nested, text("≡"), back).ObjData) == 1);
    cdr.Cdr = Arrays.copyOf(cdr.Cdr, cdr.Cdr.length / 2);
    expectError("a cut CDR", 1, 2, () -> Kaloobject.KaloCreate(k, env, cdr));
    cdr.Cdr = null;
    expectError("a Kalocdr without bytes", 3, 1, () -> Kaloobject.KaloCreate(k, env, cdr));

    // Interpreter errors.
    try {
      exec("1÷0");
      check("DOMAIN ERROR thrown", false);
    } catch (Kaloexception x) {
      check("DOMAIN ERROR type and code", x.Type == 5 && x.Code == 4);
      check("DOMAIN ERROR message " + x.getMessage(), x.getMessage().startsWith("DOMAIN ERROR"));
      check("DOMAIN ERROR stack", x.Stack != null && x.Stack.length >= 2 && x.Stack[0].equals("DOMAIN ERROR"));
    }
    expectError("VALUE ERROR", 3, 1, () -> exec("NOSUCHNAME"));
    check("no interrupt pending", !k.KaloIsInterruptPending(env));

    // Several Java threads at once: one works in the interpreter at a time, the others are refused
    // as by a busy interpreter (Type 1, Code 5); a thread alone is served.
    Thread alone = new Thread(() -> {
      try {
        check("a call from another thread alone", Kaloobject.intKaloCoerce(exec("2+3").ObjData) == 5);
      } catch (Kaloexception x) {
        check("a call from another thread alone threw " + x.getMessage(), false);
      }
    });
    alone.start();
    alone.join();
    Thread[] crowd = new Thread[4];
    int[] served = new int[crowd.length], odd = new int[crowd.length];
    for (int t = 0; t < crowd.length; t++) {
      final int me = t;
      crowd[t] = new Thread(() -> {
        for (int i = 0; i < 500; i++) {
          try {
            Kaloobject sum = exec("+/⍳" + i % 40);
            if (sum != null && Kaloobject.intKaloCoerce(sum.ObjData) == (i % 40) * (i % 40 + 1) / 2) served[me]++;
            else odd[me]++;
          } catch (Kaloexception x) {
            if (x.Type != 1 || x.Code != 5) odd[me]++;
          }
        }
      });
    }
    for (Thread t : crowd) t.start();
    for (Thread t : crowd) t.join();
    check("threads at once: every call served or refused as busy " + Arrays.toString(odd),
          Arrays.stream(odd).sum() == 0 && Arrays.stream(served).sum() > 0);
    check("alive after the threads", Kaloobject.intKaloCoerce(exec("1+1").ObjData) == 2);

    // Java's own exceptions still work after the interpreter ran (the fault handler chain).
    try {
      String s = args.length > 100 ? "" : null;
      s.length();
      check("NullPointerException thrown", false);
    } catch (NullPointerException x) {
      check("NullPointerException after a call", true);
    }

    // Processor 14 inside a Java-started interpreter works with this program's VM, and Java code it
    // calls may execute in that same interpreter, whose errors come back to APL as they were.
    check("⎕NA 14 in a Java-started interpreter", Kaloobject.intKaloCoerce(exec("(('java/lang/Math' '(D)D') 14) ⎕NA 'SQRT sqrt'").ObjData) == 1);
    check("Math.sqrt through processor 14", Math.abs(Kaloobject.doubleKaloCoerce(exec("SQRT 2").ObjData) - Math.sqrt(2)) < 1e-12);
    exec("X←(3 14) ⎕NA 'GETK GetKalointerp'");
    exec("X←(('JavaSample' '(Lcom/qor/kalo/Kalointerp;Ljava/lang/String;)I') 14) ⎕NA 'CALLBACK callBack'");
    check("a call back into the calling interpreter", Kaloobject.intKaloCoerce(exec("CALLBACK (GETK) '6×7'").ObjData) == 42);
    expectError("an error raised in the call back", 5, 4, () -> exec("CALLBACK (GETK) '1÷0'"));
    expectError("busy while executing: a stop is refused", 1, 5, () -> exec("(('JavaSample' '(Lcom/qor/kalo/Kalointerp;)V') 14) ⎕NA 'STOPME stopMe' ⋄ STOPME GETK"));
    check("still alive after the refused stop", Kaloobject.intKaloCoerce(exec("1+1").ObjData) == 2);

    Kaloobject kept = exec("⍳4");
    k.KaloStop(env);
    check("objects are stale after stop", Kaloobject.KaloCheckObjData(kept.ObjData) && Kaloobject.KaloCheckObjData(nested.ObjData));
    Kaloobject.KaloFree(kept.ObjData);
    Kaloobject.KaloFree(nested.ObjData);
    check("free of a stale object", true);
    int bad = Kaloobject.KaloCreate(k, env, 1);
    check("a stopped environment makes nothing", bad == 0);

    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }
}
