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
