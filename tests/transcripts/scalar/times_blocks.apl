CLEAR WS
      ⍝ Integer products in blocks agree with products of single elements, whatever the magnitudes.
      P←(⍳40),32767 ¯32768 32768 ¯32769 46340 ¯46340 46341 1000 ¯1000
      Q←⌽P
      (P×Q)≡P×¨Q
1
      (P×3)≡P×¨3
1
      (¯46341×P)≡¯46341×¨P
1
      X←(17⍴46340)×17⍴46340
      X[17]
2147395600
      X←(17⍴46341)×17⍴46341
      X[17]
2147488281
      X←(16⍴1),46341
      (X×X)≡X×¨X
1
      (⍳0)×⍳0

      (,5)×,7
35
      ⍝ A product of exactly ¯2147483648 leaves the integers, in a block, after one and in the tail.
      X←(40⍴3),65536 ¯65536 5
      Y←(40⍴7),¯32768 32768 ¯32768
      (X×Y)≡X×¨Y
1
      (X×Y)[40 41 42 43]
21 ¯2147483648 ¯2147483648 ¯163840
      (¯32768×X)[40 41 43]
¯98304 ¯2147483648 ¯163840
      ((X×Y)-1)[41]
¯2147483649
      ((20⍴46340)×20⍴¯46341)[20]
¯2147441940
      ⍝ Blocks of 64 whose largest magnitudes multiply past the integers: checked, overflowing or not.
      X←70000,(69⍴1),70000
      Y←1,(69⍴2),1
      (X×Y)[1 2 70 71]
70000 2 2 70000
      (X×Y)≡X×¨Y
1
      X←(49⍴3),65536,(20⍴5)
      Y←(49⍴7),¯32768,(20⍴5)
      (X×Y)[49 50 51]
21 ¯2147483648 25
      ((X×Y)-1)[50]
¯2147483649
      X←(100⍴46340)×100⍴46341 ¯46341
      X[99 100]
2147441940 ¯2147441940
