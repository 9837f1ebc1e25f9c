# N-wise reduction with a window too long for any axis (past the integers, 9.3E18 and beyond, of
# either sign) is DOMAIN ERROR like any window longer than the axis plus one, never a wrong shape or
# SYSTEM ERROR; so is a branch, and an axis AXIS ERROR, far past the integers.
CLEAR WS
      A←1 2 3
      1E20 +/ 1 2 3
DOMAIN ERROR
»      1E20+/1 2 3
»      ^   ^
      9.3E18 +/ 1 2 3
DOMAIN ERROR
»      9.3E18+/1 2 3
»      ^     ^
      ¯1E20 +/ 1 2 3
DOMAIN ERROR
»      ¯1E20+/1 2 3
»      ^    ^
      9223372036854775808 +/ A
DOMAIN ERROR
»      9.223372036854776E18+/A
»      ^                   ^
      2147483648 +/ A
DOMAIN ERROR
»      2147483648+/A
»      ^         ^
      ⍴¯1E38≥⌿3 0⍴0
DOMAIN ERROR
»      ⍴¯1E38≥⌿3 0⍴0
»      ^     ^
      ⍴1E38+/3 0⍴0
DOMAIN ERROR
»      ⍴1E38+/3 0⍴0
»      ^    ^
      1E10 +/ A
DOMAIN ERROR
»      10000000000+/A
»      ^          ^
      4 +/ A

      ⍴¯4 +/ A
0
      2 +/ A
3 5
      ¯2 ,/ 'abc'
 ba cb 
      ⍴0 +/ A
4
      ,[1E20] 2 2⍴1
AXIS ERROR
»      ,[1E20]2 2⍴1
»      ^
      ↑[1E20] (1 2)(3 4)
AXIS ERROR
»      ↑[1E20](1 2)(3 4)
»      ^
      ⊂[¯1E20] 1 2
AXIS ERROR
»      ⊂[¯1E20]1 2
»      ^
      →1E20
DOMAIN ERROR
»      →1E20
»      ^
      A
1 2 3
