# Each over many small items: shared shape vectors, sums of progressions and of the other kinds of item.
CLEAR WS
      ⍝ Shapes of many items: equal shapes may share one vector, and changing one changes no other.
      S←⍴¨X←(1 2)(3 4)(5 6 7)(⍳0)5(2 2⍴1)(1 2)'ab'
      S
 2  2  3  0      2 2  2  2 
      S[1]←⊂9
      S
 9  2  3  0      2 2  2  2 
      Z←⍴¨(1 2)(3 4)
      (1⊃Z)←7
      Z
 7  2 
      Z←⍴¨(1 2)(3 4)
      Z[2]←⊂'x'
      Z
 2  x 
      Z←⍴¨(1 2)(3 4)
      (↑Z[1])←8
      Z
 8  2 
      Z←⍴¨(1 2)(3 4)
      Y←1⊃Z
      Y[1]←6
      Y Z
 6   2  2  
      Z←⍴¨100⍴(1 2)(3 4 5)
      Z[1 2 3 4]
 2  3  2  3 
      Z[3]←⊂⍳3
      Z[1 2 3 4 100]
 2  3  1 2 3  3  3 
      Z←⍴¨(2 3⍴0)(2 3⍴1)(65⍴1)(130⍴1)(1+129⍴1)
      Z
 2 3  2 3  65  130  129 
      ⍝ Sums of progression items in closed form, and of items of the other kinds.
      +/¨(⍳5)(⍳0)(2+⍳3)(¯5+⍳9)(1⍴7)(⍳1)
15 0 12 0 7 1
      +/¨(¯2147483647+2×⍳2)(1000000+⍳5000)
¯4294967288 5012502500
      +/¨(2147483647+0×⍳3)(⍳3)
6442450941 6
      ⌈/¨(⍳5)(⍳0)
5 ¯1.797693135E308
      +/¨(0 1 1)(2.5 1)7
2 3.5 7
