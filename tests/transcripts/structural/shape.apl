# Shape and structure: shape, reshape, ravel with an axis, interval, depth and first, with
# their errors, empty and nested arguments, and index origin 0.
CLEAR WS
      ⍝ Shape and reshape.
      ⍴5

      ⍴⍴5
0
      ⍴1 2 3
3
      ⍴2 3⍴0
2 3
      ⍴''
0
      (⍳0)⍴5 6 7
5
      ⍴(⍳0)⍴5 6 7

      5⍴1 2
1 2 1 2 1
      17⍴1 0 1
1 0 1 1 0 1 1 0 1 1 0 1 1 0 1 1 0
      2 3⍴'abcd'
abc
dab
      2 2⍴1.5 2
1.5 2
1.5 2
      2 2⍴1J1 2
1J1 2
1J1 2
      0⍴⍳0

      ⍴0⍴⍳0
0
      ⍴2 0 3⍴⍳0
2 0 3
      X←0⍴⊂1 2
      ⍴X
0
      ↑X
0 0
      (2 2⍴(1 2)(3 4))≡2 2⍴(1 2)(3 4)(1 2)(3 4)
1
      (⊂2)⍴1
1 1
      2.0⍴1
1 1
      3⍴⍳0
DOMAIN ERROR
»      3⍴⍳0
»      ^^
      2 2⍴⍳0
DOMAIN ERROR
»      2 2⍴⍳0
»      ^  ^
      ¯1⍴1
DOMAIN ERROR
»      ¯1⍴1
»      ^ ^
      2.5⍴1
DOMAIN ERROR
»      2.5⍴1
»      ^  ^
      'a'⍴1
DOMAIN ERROR
»      'a'⍴1
»      ^  ^
      (2 2⍴2)⍴1
RANK ERROR
»      (2 2⍴2)⍴1
»      ^      ^
      (⊂1 2)⍴1
DOMAIN ERROR
»      (⊂1 2)⍴1
»      ^     ^
      ⍝ Ravel, with fractional, empty and integer axes.
      ,5
5
      ⍴,5
1
      ,2 3⍴⍳6
1 2 3 4 5 6
      ⍴,[0.5]1 2 3
1 3
      ⍴,[1.5]1 2 3
3 1
      A←2 3 4⍴⍳24
      ⍴,[⍳0]A
2 3 4 1
      ⍴,[0.5]A
1 2 3 4
      ⍴,[3.5]A
2 3 4 1
      ⍴,[1 2]A
6 4
      ⍴,[2 3]A
2 12
      ⍴,[1 2 3]A
24
      ,[1 2]2 2⍴⍳4
1 2 3 4
      (,[2]A)≡A
1
      ,[1 3]A
AXIS ERROR
»      ,[1 3]A
»      ^
      ,[2 1]A
AXIS ERROR
»      ,[2 1]A
»      ^
      ,[¯0.5]A
AXIS ERROR
»      ,[¯0.5]A
»      ^
      ,[4.5]A
AXIS ERROR
»      ,[4.5]A
»      ^
      ,[1.5 2.5]A
AXIS ERROR
»      ,[1.5 2.5]A
»      ^
      ,[4]A
AXIS ERROR
»      ,[4]A
»      ^
      ⍝ Interval.
      ⍳5
1 2 3 4 5
      ⍳0

      ⍴⍳0
0
      ⍳1
1
      ⍳4.0
1 2 3 4
      ⍳,3
1 2 3
      ⍳¯1
DOMAIN ERROR
»      ⍳¯1
»      ^
      ⍳2.5
DOMAIN ERROR
»      ⍳2.5
»      ^
      ⍳2 3
LENGTH ERROR
»      ⍳2 3
»      ^
      ⍳1 1⍴3
RANK ERROR
»      ⍳1 1⍴3
»      ^
      ⍳'a'
DOMAIN ERROR
»      ⍳'a'
»      ^
      ⍝ Depth.
      ≡5
0
      ≡1 2
1
      ⍝ ⊂ leaves a simple scalar as it is.
      ≡⊂5
0
      ≡⊂1 2
2
      ≡(1 2)(3 (4 5))
3
      ≡''
1
      ≡0⍴⊂1 2
2
      ≡'a' (2 3)
2
      ⍝ First.
      ↑''
 
      ⍴↑''

      ↑⍳0
0
      ↑0⍴⊂1 2
0 0
      ↑(1 2)(3 4)
1 2
      ↑5
5
      ↑2 3⍴'abcdef'
a
      ↑2.5 1
2.5
      ↑0 3⍴0
0
      ⍝ Index origin 0.
      ⎕IO←0
      ⍳4
0 1 2 3
      ⍴,[¯0.5]1 2 3
1 3
      ⍴,[0.5]1 2 3
3 1
      ⍴,[0 1]2 3 4⍴0
6 4
      ,[2 3]2 3 4⍴0
AXIS ERROR
»      ,[2 3]2 3 4⍴0
»      ^
      )OFF
