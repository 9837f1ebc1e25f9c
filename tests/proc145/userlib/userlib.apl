# User library calls through processor 145 with native calls allowed: a routine of a small test
# library with a by-reference double, text changed in place, declared codes and result kinds, the
# refusals, freeing, memory at addresses under the fault trap, and strings answered by address.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      WAIT
      ⍝ A routine bound with an integer by value and a double by reference, result a double:
      ⍝ the changed double comes back in the reply's result.
      2↑REQ 'AplLoadService' 'Scale' 'libp145testlib.so' (4 ¯6) 6
0 0
      R←REQ 'Scale' 3 2.5
      2↑R
0 8
      3⊃R
 Scale 3 7.5 
      2↑REQ 'Scale' 3
3 0
      2↑REQ 'Scale' 3 'x'
4 0
      ⍝ The same name twice; a missing entry or library; kinds and codes out of range.
      2↑REQ 'AplLoadService' 'Scale' 'libp145testlib.so' (4 ¯6) 6
0 1
      2↑REQ 'AplLoadService' 'Nowhere' 'libp145testlib.so'
0 2
      2↑REQ 'AplLoadService' 'Scale' 'libnosuchlibrary.so'
0 2
      2↑REQ 'AplLoadService' 'Shout' 'libp145testlib.so' (¯7) 9
4 0
      2↑REQ 'AplLoadService' 'Shout' 'libp145testlib.so' (¯9)
4 0
      2↑REQ 'AplLoadService' 'Shout' 'lib/../libp145testlib.so'
0 2
      ⍝ Text by reference: the routine changes it within its own length.
      2↑REQ 'AplLoadService' 'Shout' 'libp145testlib.so' (,¯7)
0 0
      R←REQ 'Shout' 'hello, world'
      2↑R
0 12
      3⊃R
 Shout HELLO, WORLD 
      ⍝ Several names at once: a missing one unbinds those bound before it.
      2↑REQ 'AplLoadService' ('Negate' 'Nowhere') 'libp145testlib.so'
0 2
      2↑REQ 'Negate' 5
2 0
      2↑REQ 'AplLoadService' 'Negate' 'libp145testlib.so' (,3) 3
0 0
      2↑REQ 'Negate' 5
0 ¯5
      2↑REQ 'Negate' 40000
4 0
      2↑REQ 'AplLoadService' 'Half' 'libp145testlib.so' (,5) 5
0 0
      2↑REQ 'Half' 3
0 1.5
      ⍝ Freed names are gone; a name not bound answers 1.
      2↑REQ 'AplFreeService' ('Negate' 'Half')
0 0
      2↑REQ 'Half' 3
2 0
      2↑REQ 'AplFreeService' 'Half'
0 1
      ⍝ Memory at an address that cannot be read answers 5, and the processor goes on.
      2↑REQ 'AplStrLen' 8
5 0
      R←REQ 'AplCopyMem' 'abcdefghij' 'ABCDEFGHIJK' 11
      2↑R
0 1
      R←REQ 'AplCopyMem' 'abcdefghij' 'ABC' 3
      2↑R
0 0
      2⊃3⊃R
ABCdefghij
      2↑REQ 'Scale' 2 1.25
0 3
      ⍝ Text result kinds: the string at the answered address is the reply's second item, one-byte
      ⍝ for kind 7 and four-byte for kind 8; an empty string or none reads as an empty vector.
      2↑REQ 'AplLoadService' 'Greeting' 'libp145testlib.so' (,4) 7
0 0
      R←REQ 'Greeting' 1
      R[1 2]
 0 hello 
      ⍴2⊃REQ 'Greeting' 0
0
      2↑REQ 'AplLoadService' 'WideGreeting' 'libp145testlib.so' (⍳0) 8
0 0
      R←REQ ⊂'WideGreeting'
      R[1 2]
 0 ⍴ wide 
      2↑REQ 'AplLoadService' 'Nothing' 'libp145testlib.so' (⍳0) 7
0 0
      ⍴2⊃REQ ⊂'Nothing'
0
