# DEFN ERROR in the ∇ editor. A header that cannot open a definition ends it at once (nothing is
# defined); a faulty line while editing is reported and editing goes on at the same prompt, and
# a faulty line that ends with ∇ does not close the definition. A number in brackets is taken
# before what follows it is read.
CLEAR WS
      ⎕FX 'Z←F X' 'Z←X'
F
      1 0 0 0 ⎕FX 'Z←K X' 'Z←X'
K
      V←1
      ∇Z←F X
DEFN ERROR
      ∇F;A
DEFN ERROR
      ∇K
DEFN ERROR
      ∇V
DEFN ERROR
      ∇⎕IO
DEFN ERROR
      ∇3+4
DEFN ERROR
      ∇Z←(A B
DEFN ERROR
      ∇
DEFN ERROR
      ∇G[
DEFN ERROR
[1]   «[3.12345]»
DEFN ERROR
[1]   «[32767]A←1»
DEFN ERROR
[1]   «[40000]»
DEFN ERROR
[1]   «[]»
DEFN ERROR
[1]   «[ ]»
DEFN ERROR
[1]   «[»
DEFN ERROR
[1]   «[∆]»
DEFN ERROR
[1]   «[∆-]»
DEFN ERROR
[1]   «[⎕]A←1»
DEFN ERROR
[1]   «[∆1]A←1»
DEFN ERROR
[1]   «[⎕1 A]»
DEFN ERROR
[1]   «[→]A←1»
DEFN ERROR
[1]   «[→ A]»
DEFN ERROR
[1]   «[2⎕1]»
DEFN ERROR
[1]   «[2⎕0]A»
DEFN ERROR
[1]   «[2 A]»
DEFN ERROR
[1]   «[A]»
DEFN ERROR
[1]   «[1.5.5]»
DEFN ERROR
[1]   «[0]Z←F X»
DEFN ERROR
[0]   «3+4»
DEFN ERROR
[0]   «V»
DEFN ERROR
[0]   «[32766]A←1»
[32766.1] «[2⎕1]∇»
DEFN ERROR
[32766.1] «∇»
      ⎕CR 'G'
»G  
»A←1
      F 5
5
