# Cases found by random testing: empty nested arguments of scalar functions and inner product,
# a binomial scan through an overflow, an axis at the top of the integer range, Boolean
# reduction of a one-row matrix, inner product, n-wise reduction, expand and replicate with
# empty arguments; products and scans too large for the workspace
CLEAR WS
      ↑1×0⍴⊂1 2
0 0
      ⍴1×0⍴⊂1 2
0
      ↑(0⍴⊂1 2)=⊂'ab'
0 0
      ↑-0 2⍴⊂1 2 3
0 0 0
      ↑1+0⍴⊂(1 2)(3 4 5)
 0 0  0 0 0 
      1+.×0⍴⊂1 2
 0 0 
      (2 0⍴⊂1 2)+.×0 3⍴⊂1 2
 0 0  0 0  0 0 
 0 0  0 0  0 0 
      1 2 3 4+.×0⍴⊂1 2
LENGTH ERROR
»      1 2 3 4+.×0⍴⊂1 2
»      ^
      !\2 2147483647 ¯2.5
DOMAIN ERROR
»      !\2 2147483647 ¯2.5
»      ^
      ⎕IO←0
      +/[2147483647]2 2⍴1
AXIS ERROR
»      +/[2147483647]2 2⍴1
»      ^
      ⍴∨/1 4⍴1 0
1
      +/1 4⍴1 0 1 1
3
      2+/1 1
2
      ⍴≠⌿4 1⍴1
1
      (⊂'ab')*.~3 0⍴1
  
      ⍴(⊂'ab')*.~3 0⍴1
0
      ⍴4,/2 0 3⍴⊂1 2
2 0 0
      ⍴2+/0 2⍴⊂1 2
0 1
      ⎕IO←1
      0 0 0⍀0 3⍴⊂1 2
 0 0  0 0  0 0 
 0 0  0 0  0 0 
 0 0  0 0  0 0 
      ¯2⌿0 3⍴⊂1 2
 0 0  0 0  0 0 
 0 0  0 0  0 0 
      ⍴(⍳100000)∘.+⍳100000
SYSTEM LIMIT
»      ⍴(⍳100000)∘.+⍳100000
»      ^         ^
      ⍴(⍳30000)∘.+⍳30000
WS FULL
»      ⍴(⍳30000)∘.+⍳30000
»      ^        ^
      ⍴+\⍳2147483647
WS FULL
»      ⍴+\⍳2147483647
»      ^^
      )OFF
