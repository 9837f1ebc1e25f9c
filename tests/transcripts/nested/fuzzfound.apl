CLEAR WS
      ⍝ Disclose of empty items: the fill is the prototype of the first item's first element.
      W←⊃,⊂0 3⍴⊂1 2
      (⍴W)(≡W)(↑W)
 1 0 3  2  0 0 
      W←⊃(⍳0)(0⍴⊂1 2)
      (⍴W)(≡W)(↑W)
 2 0  1 0 
      Y←0 1 2⍴(1 2)(3 4 5)
      Y≡⊃[1 2 3]⊂[1 2 3]Y
1
      ⊃((1 2)(3 4))(,⊂5 6 7)
 1 2    3 4   
 5 6 7  0 0 0 
